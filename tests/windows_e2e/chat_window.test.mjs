// The chat window of the Windows program on a desktop: the real ruvo.exe under Wine on a
// composited X screen of its own, its pet window clicked with X's own pointer. The chat's
// browser (RUVO_CHAT_BROWSER) is the tests' browser stand-in, chat_recorder.exe: a Windows
// program whose real top-level window RUVO finds, places, hides, raises and watches, and which
// records how it was started and what happened to its window. The page itself is opened from
// Linux in Debian's Chromium at the address the stand-in was given (a Linux browser started
// from Wine would have no Windows window for RUVO to manage), where a task is typed and the
// fake model's reply comes back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import { chromiumMissing, invoke, launchBrowser, until } from "../ui/support.mjs";
import { startFakeModel, text } from "../fixtures/fake_model.mjs";
import { desktopMissing, startDesktop } from "./wine_desktop.mjs";

const EXE = process.env.RUVO_EXE;
const WINE = process.env.RUVO_WINE;
const RECORDER = process.env.RUVO_CHAT_RECORDER;
const END = process.env.RUVO_END;
const WORK = process.env.RUVO_CHAT_WORK;
const skip =
  chromiumMissing ||
  desktopMissing ||
  (!EXE || !existsSync(EXE) ? "ruvo.exe not given (RUVO_EXE)" : false) ||
  (!WINE || !existsSync(WINE) ? "wine not found (RUVO_WINE)" : false) ||
  (!RECORDER || !existsSync(RECORDER) ? "chat_recorder.exe not given (RUVO_CHAT_RECORDER)" : false) ||
  (!END || !existsSync(END) ? "end_ruvo.exe not given (RUVO_END)" : false);

const PREFIX = join(WORK ?? "", "prefix");
const HOME = join(WORK ?? "", "home");
const LOG = join(WORK ?? "", "chat-browser.log");
// A Linux path as Wine's Z: drive names it.
const windowsPath = (p) => `Z:${p.replace(/\//g, "\\")}`;
const USER = userInfo().username;
const DATA_WIN = `C:\\users\\${USER}\\AppData\\Local\\RUVO`;

const HELLO = "say hello to the window";
const HELLO_REPLY = "Hello from the model, through the chat window 🐱";
const RISKY = "tidy the old report away";
const RISKY_COMMAND = "del C:\\users\\Public\\ruvo-old-report.txt";
const RISKY_REPLY = "I left the report where it is.";

// The model: a greeting for the first task; for the second a risky shell command, which asks
// the user first, then a closing line once the tool has answered (refused).
function answer(messages) {
  const lastUser = messages.findLastIndex((m) => m.role === "user");
  const task = text(messages[lastUser]?.content);
  const answered = messages.slice(lastUser + 1).some((m) => m.role === "tool");
  if (task.includes(HELLO)) return { role: "assistant", content: HELLO_REPLY };
  if (task.includes(RISKY) && !answered) {
    return {
      role: "assistant",
      content: null,
      tool_calls: [{ id: "call_risky", type: "function", function: { name: "run_powershell", arguments: JSON.stringify({ command: RISKY_COMMAND }) } }],
    };
  }
  return { role: "assistant", content: task.includes(RISKY) ? RISKY_REPLY : "I do not know that task." };
}

// What the stand-in recorded: [{ what, pid, fields }].
function events() {
  if (!existsSync(LOG)) return [];
  return readFileSync(LOG, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [what, pid, ...fields] = line.split("\t");
      return { what, pid: Number(pid), fields };
    });
}
const starts = () => events().filter((e) => e.what === "start");
const lastOf = (what) => events().filter((e) => e.what === what).at(-1);

describe("the chat window of ruvo.exe on the desktop", { skip }, () => {
  let desktop;
  let model;
  let ruvo;
  let ruvoExited;
  let ruvoOut = "";
  let browser;
  let page;
  let pageApp; // the address the page was opened at, with its token

  // A click on the middle of the cat's box (the lower right 140 x 140 of the 200 x 210 window,
  // above the caption's 24 px) until the chat's browser starts once more than `before`: the
  // window is on the screen a moment before the program has set up what a click does.
  async function clickCatToStart(before) {
    let pet;
    for (let attempt = 0; attempt < 6; ++attempt) {
      pet = await until(() => {
        try {
          return desktop.geometry("RUVO");
        } catch {
          return null;
        }
      }, { timeout: 60000, what: "the pet window" });
      await desktop.click(pet.x + pet.width - 8 - 70, pet.y + pet.height - 24 - 70, { settle: 800 });
      const started = await until(() => starts().length > before, { timeout: 5000, what: "a start" }).catch(() => false);
      if (started) return { pet, start: starts()[before] };
    }
    throw new Error(`the chat's browser did not start after clicks on the cat; the program said:\n${ruvoOut}`);
  }

  // The page the stand-in was started with, in Chromium, showing the chat panel only.
  async function openPage(start) {
    const app = start.fields.find((f) => f.startsWith("--app="))?.slice("--app=".length);
    assert.ok(app, `no --app= in ${start.fields.join(" ")}`);
    page?.close().catch(() => {});
    page = await browser.context.newPage();
    pageApp = app;
    await page.goto(app);
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    return app;
  }

  const lines = () => page.locator(".msg").allTextContents();

  before(async () => {
    rmSync(WORK, { recursive: true, force: true });
    mkdirSync(WORK, { recursive: true });
    desktop = await startDesktop({ prefix: PREFIX, home: HOME, wine: WINE });
    model = await startFakeModel(answer);
    ruvo = spawn(WINE, [EXE], {
      env: {
        ...desktop.env,
        NVIDIA_BASE_URL: model.url,
        NVIDIA_API_KEY: "nvapi-wine-test-key-000000",
        RUVO_MODELS: "fake-model",
        RUVO_CHAT_BROWSER: windowsPath(RECORDER),
        RUVO_RECORDER_LOG: windowsPath(LOG),
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    ruvoExited = new Promise((r) => ruvo.on("exit", (code) => r(code)));
    ruvo.stdout.on("data", (d) => (ruvoOut += d));
    ruvo.stderr.on("data", (d) => (ruvoOut += d));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    if (ruvo && ruvo.exitCode === null) {
      execFileSync(WINE, [END], { env: desktop.env, stdio: "ignore" });
      await Promise.race([ruvoExited, new Promise((r) => setTimeout(r, 15000))]);
    }
    await desktop?.stop();
    await model?.close();
    // The prefix is most of a gigabyte; what the stand-in recorded stays for a look.
    rmSync(PREFIX, { recursive: true, force: true });
  });

  test("a click on the cat opens the chat's app window above it, and a typed task is answered", async () => {
    const { pet, start } = await clickCatToStart(0);
    const [app, profile, position, size, ...rest] = start.fields;
    assert.match(app, /^--app=http:\/\/127\.0\.0\.1:\d+\/\?layout=panel#token=[A-Za-z0-9_-]+$/);
    assert.equal(profile, `--user-data-dir=${DATA_WIN}\\chat-window`);
    assert.match(position, /^--window-position=-?\d+,-?\d+$/);
    assert.match(size, /^--window-size=\d+,\d+$/);
    assert.deepEqual(rest, ["--no-first-run", "--no-default-browser-check"]);
    // On screen, above the cat and on the screen.
    const shown = await until(() => lastOf("shown"), { timeout: 20000, what: "the chat window on screen" });
    const [x, y, width, height] = shown.fields[0].split(",").map(Number);
    assert.ok(y + height <= pet.y + pet.height, `the chat (${shown.fields[0]}) is not above the cat (${JSON.stringify(pet)})`);
    assert.ok(x >= 0 && y >= 0 && x + width <= desktop.width && y + height <= desktop.height, shown.fields[0]);
    // The token never reaches the log.
    const token = new URL(app.slice("--app=".length)).hash.slice("#token=".length);
    assert.ok(!ruvoOut.includes(token), "the page's token was logged");

    await openPage(start);
    assert.equal(await page.locator(".ruvo-pet").count(), 0, "the panel layout draws no cat");
    await page.locator("textarea").fill(`please ${HELLO}`);
    await page.locator("textarea").press("Enter");
    const reply = page.locator(".msg.role-assistant").last();
    await until(async () => (await reply.count()) > 0 && (await reply.textContent()).includes(HELLO_REPLY), {
      timeout: 60000,
      what: "the model's reply in the chat",
    });
  });

  test("the user's close ends the chat: one click opens it again, with the conversation", async () => {
    const first = starts().at(-1);
    // Closed as its close button would: the window is asked to close.
    execFileSync(WINE, ["taskkill", "/pid", String(first.pid)], { env: desktop.env, stdio: "ignore" });
    await until(() => events().some((e) => e.what === "closed" && e.pid === first.pid), {
      timeout: 20000,
      what: "the chat window to close",
    });
    // Had RUVO missed the close it would still count the chat open, and this click would
    // only close it: one click must start the browser again.
    const { start: again } = await clickCatToStart(1);
    await openPage(again);
    await until(async () => (await lines()).some((l) => l.includes(HELLO_REPLY)), {
      timeout: 20000,
      what: "the earlier reply to be shown again",
    });
    assert.ok((await lines()).some((l) => l.includes(HELLO)), "the earlier task is missing");
  });

  test("an approval asked while the chat is put away brings it back", async () => {
    // The panel's own close button puts the window away (hidden, the page kept).
    const before = events().length;
    await page.locator('[data-el="closeBtn"]').click();
    await until(() => events().slice(before).some((e) => e.what === "hidden"), {
      timeout: 20000,
      what: "the chat window to be hidden",
    });
    const address = pageApp;
    const mark = events().length;
    await invoke(address, "ruvo_send_message", { text: `please ${RISKY}` });
    await until(() => events().slice(mark).some((e) => e.what === "shown"), {
      timeout: 60000,
      what: "the approval to show the chat window",
    });
    assert.equal(starts().length, 2, "shown again, not started again");
    // The card is in the page; the user refuses, and the turn ends with the model's answer.
    const card = page.locator(".approval-card").last();
    await card.waitFor({ state: "visible", timeout: 20000 });
    assert.equal(await card.locator(".ap-action").textContent(), RISKY_COMMAND);
    await card.locator(".ap-deny").click();
    await until(async () => (await lines()).some((l) => l.includes(RISKY_REPLY)), {
      timeout: 60000,
      what: "the turn to end after the refusal",
    });
  });

  test("ending RUVO closes its chat window", async () => {
    const open = lastOf("shown");
    assert.ok(open, "no chat window is open");
    execFileSync(WINE, [END], { env: desktop.env, stdio: "ignore" });
    const code = await Promise.race([ruvoExited, new Promise((r) => setTimeout(() => r("still running"), 30000))]);
    assert.equal(code, 0, ruvoOut);
    await until(() => events().some((e) => e.what === "closed" && e.pid === open.pid), {
      timeout: 20000,
      what: "the chat window to close with RUVO",
    });
  });
});
