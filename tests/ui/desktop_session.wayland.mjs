// The settings view's "This desktop" group against the real program in a real Wayland session
// (run inside a compositor started headless for it, with its portals): the group shows what
// the program's session endpoint says, and on mutter it follows the user's consent, given
// while the program runs, for the screen and then for the pointer and keys.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromiumMissing, launchBrowser, startHeadless, until } from "./support.mjs";

const BINARY = process.env.RUVO_BINARY;
const COMPOSITOR = process.env.RUVO_TEST_COMPOSITOR;
const PROBE = process.env.RUVO_INPUT_PROBE;
const CONSENT = process.env.RUVO_CONSENT_DIALOG;
const skip =
  chromiumMissing ||
  (!BINARY || !existsSync(BINARY) ? "ruvo binary not given (RUVO_BINARY)" : false) ||
  (!COMPOSITOR || !process.env.WAYLAND_DISPLAY ? "not inside a Wayland session (with_portal_desktop.sh)" : false);

// The facts each desktop gives a headless run before anything was asked of the user.
const AT_START = {
  mutter: {
    display: "wayland",
    desktop: "GNOME (mutter)",
    capture: "screencast portal, consent asked on first use",
    input_reach: "remote desktop portal, consent asked on first use",
    pet: "none",
    clipboard_tool: "wl-clipboard",
  },
  sway: {
    display: "wayland",
    desktop: "sway (wlroots)",
    capture: "screenshot portal",
    input_reach: "virtual pointer and keyboard",
    pet: "none",
    clipboard_tool: "wl-clipboard",
  },
};

// The model: a task naming a tool gets one call of it, then a closing line.
const TASKS = [
  { words: "look at the screen", call: { name: "capture_screen", arguments: "{}" } },
  { words: "point at the middle", call: { name: "move_mouse", arguments: JSON.stringify({ x: 640, y: 400 }) } },
];

async function startFakeModel() {
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const { messages } = JSON.parse(body);
      const first = String(messages[0]?.content ?? "");
      let message = { role: "assistant", content: "DONE" };
      if (first.startsWith("You are RUVO's self-reflection")) {
        message = { role: "assistant", content: "[]" };
      } else if (!first.startsWith("You are a STRICT completion checker")) {
        const lastUser = messages.findLastIndex((m) => m.role === "user");
        const task = String(messages[lastUser]?.content ?? "");
        const entry = TASKS.find((t) => task.includes(t.words));
        const answered = messages.slice(lastUser + 1).some((m) => m.role === "tool");
        message =
          entry && !answered
            ? { role: "assistant", content: null, tool_calls: [{ id: "call_1", type: "function", function: entry.call }] }
            : { role: "assistant", content: "Done." };
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ choices: [{ index: 0, message }], model: "fake-model" }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, close: () => new Promise((r) => server.close(r)) };
}

// A program of the test's own; `lines()` is what it printed so far, `exited` its exit code.
function run(program, args, env = {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  return { lines: () => out, exited, stop: () => (child.exitCode === null && child.kill("SIGTERM"), exited) };
}

describe(`"This desktop" in a ${COMPOSITOR} session`, { skip }, () => {
  let model;
  let ruvo;
  let browser;
  let home;
  let probe;
  let address;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), "ruvo-ui-session-"));
    model = await startFakeModel();
    // A window on screen, so that the screen shared is not an empty one.
    probe = run(PROBE, [], { GDK_BACKEND: "wayland", NO_AT_BRIDGE: "1" });
    await until(() => probe.lines().includes("ready"), { timeout: 20000, what: "the probe window" });
    const env = { PATH: process.env.PATH, HOME: home, NO_COLOR: "1" };
    for (const name of ["WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"])
      if (process.env[name]) env[name] = process.env[name];
    Object.assign(env, {
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      RUVO_DATA_DIR: join(home, "ruvo"),
      NVIDIA_BASE_URL: model.url,
      NVIDIA_API_KEY: "nvapi-ui-test-key-000000",
      RUVO_MODELS: "fake-model",
    });
    ruvo = startHeadless(BINARY, env, home);
    address = await ruvo.address;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    const code = await ruvo?.stop();
    await probe?.stop();
    await model?.close();
    rmSync(home, { recursive: true, force: true });
    assert.equal(code, 0);
  });

  // What the session endpoint says now, name -> value, in its order.
  async function sessionFacts() {
    const url = new URL(address);
    const token = /token=([A-Za-z0-9_-]+)/.exec(url.hash)[1];
    const res = await fetch(`${url.origin}/api/invoke/ruvo_get_session`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: "{}",
    });
    assert.equal(res.status, 200);
    return (await res.json()).facts.map((f) => [f.name, f.value]);
  }

  // The group as the user reads it: label -> value, in its order.
  const shown = (page) =>
    page.$$eval('[data-el="sessionFacts"] dt', (terms) => terms.map((t) => [t.textContent, t.nextElementSibling?.textContent]));

  // Opens the settings view again (each opening reads the session anew) until the group shows
  // `value` for the fact labelled `label`; the whole group as shown then.
  async function reopenUntil(page, label, value) {
    return until(
      async () => {
        await page.click('[data-el="navChat"]');
        await page.click('[data-el="navSettings"]');
        await page.waitForTimeout(150);
        const facts = await shown(page);
        return facts.some(([l, v]) => l === label && v === value) && facts;
      },
      { timeout: 10000, what: `"${label}" to read "${value}"` },
    );
  }

  // The group shows every fact of the endpoint, in its order, under a label of words.
  async function expectGroupMatchesEndpoint(page, group) {
    const facts = await sessionFacts();
    assert.deepEqual(
      group.map(([, value]) => value),
      facts.map(([, value]) => value),
    );
    for (const [label] of group) assert.doesNotMatch(label, /^[a-z_]+$/, `a fact shown by its key: ${label}`);
    return Object.fromEntries(facts);
  }

  // Sends a task from the chat; `done()` resolves once its turn has ended.
  async function send(page, text) {
    await page.click('[data-el="navChat"]');
    const closings = page.locator(".msg.role-assistant", { hasText: "Done." });
    const before = await closings.count();
    await page.locator("textarea").fill(text);
    await page.locator("textarea").press("Enter");
    return {
      done: async () => {
        await until(async () => (await closings.count()) > before, { timeout: 60000, what: `the end of "${text}"` });
        await page.locator('[data-el="statusText"]', { hasText: "Ready" }).waitFor({ timeout: 20000 });
      },
    };
  }

  test("the group shows what the session gives, and follows the consent given", async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
    await page.goto(address);
    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    await page.click('[data-el="navSettings"]');
    await page.locator('[data-el="sessionFacts"] dt').first().waitFor({ timeout: 10000 });

    const group = await shown(page);
    const facts = await expectGroupMatchesEndpoint(page, group);
    for (const [name, value] of Object.entries(AT_START[COMPOSITOR])) assert.equal(facts[name], value, name);

    if (COMPOSITOR === "mutter") {
      // The screen: while the consent dialog waits for the user, the view still answers and
      // says consent is yet to be given; once the user shares, it says the consent is kept.
      const look = await send(page, "please look at the screen");
      await page.waitForFunction(() => !document.querySelector('[data-el="statusText"]')?.textContent.includes("Ready"));
      await page.waitForTimeout(1000);
      const waiting = await reopenUntil(page, "Seeing the screen", "screencast portal, consent asked on first use");
      await expectGroupMatchesEndpoint(page, waiting);
      const user = run(CONSENT, ["--timeout", "30", "--tick", "Remember this selection", "--pick-first", "Share"]);
      assert.equal(await user.exited, 0, `no screen-sharing dialog was answered: ${user.lines()}`);
      await look.done();
      const shared = await reopenUntil(page, "Seeing the screen", "screencast portal, consent kept");
      const now = await expectGroupMatchesEndpoint(page, shared);
      assert.equal(now.input_reach, "remote desktop portal, consent asked on first use");
      assert.ok(existsSync(join(home, "ruvo", "screen-share.token")));

      // The pointer and keys: the user allows remote interaction.
      const allow = run(CONSENT, ["--timeout", "30", "--tick", "Allow remote interaction", "--pick-first", "Share"]);
      const point = await send(page, "point at the middle");
      assert.equal(await allow.exited, 0, `no remote-desktop dialog was answered: ${allow.lines()}`);
      await point.done();
      const driven = await reopenUntil(page, "Mouse and keyboard", "remote desktop portal, consent kept");
      const last = await expectGroupMatchesEndpoint(page, driven);
      assert.equal(last.capture, "screencast portal, consent kept");
    } else {
      // Nothing is asked here: after a look at the screen and a pointer move the group reads
      // the same.
      await (await send(page, "please look at the screen")).done();
      await (await send(page, "point at the middle")).done();
      await page.click('[data-el="navSettings"]');
      await page.waitForTimeout(300);
      assert.deepEqual(await shown(page), group);
      assert.ok(!existsSync(join(home, "ruvo", "screen-share.token")));
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
