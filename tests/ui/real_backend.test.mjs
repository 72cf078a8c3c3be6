// The page against the real program: `ruvo --headless` with a fake model service, opened in
// headless Chromium at the address the program prints.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeModel, text } from "../fixtures/fake_model.mjs";
import { chromiumMissing, launchBrowser, startHeadless } from "./support.mjs";

const BINARY = process.env.RUVO_BINARY;
const ARTIFACTS = process.env.RUVO_ARTIFACTS ?? tmpdir();
const FAKE_POWERSHELL = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "fake_powershell.sh");
const skip = chromiumMissing || (!BINARY || !existsSync(BINARY) ? "ruvo binary not given (RUVO_BINARY)" : false);

const ANSWER = "Saved it to **memory** for you.\n\n- item one\n- item two\n\n<script>window.pwned = 1</script>";

// The fake model's tasks (the completion check says DONE and the reflection finds nothing new).
const TASKS = [
  {
    words: "green tea",
    tool: "remember",
    args: () => ({ kind: "preference", title: "Tea", content: "likes green tea", tags: ["drinks"], importance: 6 }),
    answer: ANSWER,
  },
  {
    words: "old-drafts",
    tool: "run_powershell",
    args: (task) => ({ command: `rmdir "${/\((.*)\)/.exec(task)[1]}" && echo folder removed` }),
    answer: "The folder is gone.",
  },
];

// Each task's first call asks for one tool, chosen by the task's words; once the tool has
// answered, the reply is the task's closing text.
function answer(messages) {
  const lastUser = messages.findLastIndex((m) => m.role === "user");
  const task = text(messages[lastUser]?.content);
  const entry = TASKS.find((t) => task.includes(t.words));
  const toolAnswered = messages.slice(lastUser + 1).some((m) => m.role === "tool");
  if (!entry) return { role: "assistant", content: "I do not know that task." };
  if (!toolAnswered) {
    const args = JSON.stringify(entry.args(task));
    return {
      role: "assistant",
      content: null,
      tool_calls: [{ id: "call_1", type: "function", function: { name: entry.tool, arguments: args } }],
    };
  }
  return { role: "assistant", content: entry.answer };
}

// The test's own `powershell` stand-in (decodes the encoded command and runs it with bash)
// goes first on the program's PATH.
function fakePowershellDir(home) {
  const dir = join(home, "bin");
  mkdirSync(dir, { recursive: true });
  symlinkSync(FAKE_POWERSHELL, join(dir, "powershell"));
  return dir;
}

function startRuvo(modelUrl, home) {
  const env = {
    PATH: `${fakePowershellDir(home)}:/usr/local/bin:/usr/bin:/bin`,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    RUVO_DATA_DIR: join(home, "ruvo"),
    NVIDIA_BASE_URL: modelUrl,
    NVIDIA_API_KEY: "nvapi-ui-test-key-000000",
    RUVO_MODELS: "fake-model",
    NO_COLOR: "1",
  };
  return startHeadless(BINARY, env, home);
}

describe("page with the real back end", { skip }, () => {
  let model;
  let ruvo;
  let browser;
  let home;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), "ruvo-ui-real-"));
    model = await startFakeModel(answer);
    ruvo = startRuvo(model.url, home);
    browser = await launchBrowser();
    mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    const code = await ruvo?.stop();
    await model?.close();
    rmSync(home, { recursive: true, force: true });
    assert.equal(code, 0);
  });

  test("a task runs end to end: streamed Markdown, tool line, activity and memory", async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(`console: ${m.text()}`);
    });
    await page.goto(await ruvo.address);
    await page.waitForSelector(".ruvo-pet");
    // the token left the address bar once read
    assert.equal(new URL(page.url()).hash, "");
    await page.screenshot({ path: join(ARTIFACTS, "pet.png") });

    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    await page.locator("textarea").fill("remember that I like green tea");
    await page.locator("textarea").press("Enter");

    const reply = page.locator(".msg.role-assistant .is-markdown").last();
    await reply.locator("strong", { hasText: "memory" }).waitFor({ timeout: 20000 });
    await page.locator('[data-el="statusText"]', { hasText: "Ready" }).waitFor({ timeout: 20000 });
    assert.equal(await reply.locator("li").count(), 2);
    // the script tag inside the answer shows as nothing that runs
    assert.equal(await reply.locator("script").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    // the tool call left its line in the chat
    const toolLine = page.locator(".msg.role-tool").last();
    assert.match(await toolLine.textContent(), /\S/);
    await page.screenshot({ path: join(ARTIFACTS, "chat.png") });

    await page.click('[data-view="activity"]');
    const row = page.locator(".run-row", { hasText: "remember that I like green tea" });
    await row.waitFor({ timeout: 5000 });
    await row.click();
    await page.locator(".rd-pill").waitFor();
    const kinds = await page.locator(".lp-body .tl-step").evaluateAll((els) => els.map((e) => e.className));
    assert.ok(kinds.some((k) => k.includes("k-tool-call")), kinds.join(","));
    assert.ok(kinds.some((k) => k.includes("k-final")), kinds.join(","));
    await page.screenshot({ path: join(ARTIFACTS, "activity.png") });

    await page.click('[data-view="memory"]');
    const note = page.locator('.mem-group[data-kind="preference"] .mem-item', { hasText: "Tea" });
    await note.waitFor({ timeout: 5000 });
    assert.match(await note.textContent(), /likes green tea/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a risky command waits for the card; Allow runs it and its tool line appears", async () => {
    const doomed = join(home, "old-drafts");
    mkdirSync(doomed);
    const page = await browser.context.newPage();
    await page.goto(await ruvo.address);
    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    await page.locator("textarea").fill(`delete the empty folder old-drafts (${doomed})`);
    await page.locator("textarea").press("Enter");

    const card = page.locator(".approval-card").last();
    await card.waitFor({ timeout: 20000 });
    assert.equal(await card.locator(".ap-reason").textContent(), "This deletes a folder.");
    assert.match(await card.locator(".ap-action").textContent(), /rmdir/);
    // nothing runs while the card waits
    await new Promise((r) => setTimeout(r, 700));
    assert.ok(existsSync(doomed), "the command ran before it was allowed");

    await card.locator(".ap-allow").click();
    assert.equal(await card.locator(".ap-status").textContent(), "Allowed ✓");
    const reply = page.locator(".msg.role-assistant", { hasText: "The folder is gone." });
    await reply.waitFor({ timeout: 20000 });
    assert.ok(!existsSync(doomed), "the allowed command did not run");
    const toolLine = page.locator(".msg.role-tool").last();
    assert.match(await toolLine.textContent(), /folder removed/);
    await page.screenshot({ path: join(ARTIFACTS, "approval.png") });
    await page.close();
  });

  test("start with my desktop: the box writes the autostart entry and shows what the file says", async () => {
    const entry = join(home, "config", "autostart", "ruvo.desktop");
    const page = await browser.context.newPage();
    await page.goto(await ruvo.address);
    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    await page.click('[data-view="settings"]');
    const box = page.locator('[data-el="autostart"]');
    assert.equal(await box.isChecked(), false);

    await box.check();
    await page.locator('[data-el="autostartStatus"]', { hasText: "RUVO will start when you log in" }).waitFor();
    assert.match(readFileSync(entry, "utf8"), new RegExp(`\nExec=${realpathSync(BINARY).replace(/[.+]/g, "\\$&")}\n`));

    // removed behind the page's back: the view reads the file again when it opens
    unlinkSync(entry);
    await page.click('[data-view="chat"]');
    await page.click('[data-view="settings"]');
    await page.waitForFunction(() => !document.querySelector('[data-el="autostart"]').checked);

    writeFileSync(entry, "[Desktop Entry]\nType=Application\nExec=ruvo\n");
    await page.click('[data-view="chat"]');
    await page.click('[data-view="settings"]');
    await page.waitForFunction(() => document.querySelector('[data-el="autostart"]').checked);
    await box.uncheck();
    await page.locator('[data-el="autostartStatus"]', { hasText: "won't start by itself" }).waitFor();
    assert.ok(!existsSync(entry), "the entry is still there");
    await page.close();
  });
});
