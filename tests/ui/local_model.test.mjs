// The settings view against the real program with no key: a model server on this machine is
// found when the view opens, shown, and "Test model" reports each model.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromiumMissing, launchBrowser, startHeadless } from "./support.mjs";

const BINARY = process.env.RUVO_BINARY;
const ARTIFACTS = process.env.RUVO_ARTIFACTS ?? tmpdir();
const skip = chromiumMissing || (!BINARY || !existsSync(BINARY) ? "ruvo binary not given (RUVO_BINARY)" : false);

// A local server: it lists two chat models; "llama3.1:8b" writes its tool call as text, and
// "phi3:mini" answers without calling anything. It appears only once `up` is set, so that the
// search at start finds nothing and the one when the settings view opens does.
async function startLocalServer() {
  const state = { up: false };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (!state.up) {
        res.writeHead(503);
        return res.end();
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      if (req.method === "GET" && req.url === "/v1/models") {
        return res.end(JSON.stringify({ object: "list", data: [{ id: "llama3.1:8b" }, { id: "phi3:mini" }] }));
      }
      // Ollama's own API: what each model was trained for, and the window of the loaded one.
      if (req.url === "/api/show") {
        return res.end(JSON.stringify({ parameters: "stop <|eot_id|>", model_info: { "llama.context_length": 131072 } }));
      }
      if (req.url === "/api/ps") {
        return res.end(JSON.stringify({ models: [{ name: "llama3.1:8b", model: "llama3.1:8b", context_length: 8192 }] }));
      }
      const { model, tools } = JSON.parse(body);
      const content =
        model === "llama3.1:8b" && tools?.length
          ? `<tool_call>${JSON.stringify({ name: tools[0].function.name, arguments: {} })}</tool_call>`
          : "It is noon.";
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: "assistant", content } }], model }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { state, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

function startRuvo(port, home) {
  const env = {
    PATH: "/usr/local/bin:/usr/bin:/bin",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    RUVO_DATA_DIR: join(home, "ruvo"),
    RUVO_LOCAL_SERVERS: `Ollama=127.0.0.1:${port}`,
    NO_COLOR: "1",
  };
  return startHeadless(BINARY, env, home);
}

describe("model settings with the real back end", { skip }, () => {
  let local;
  let ruvo;
  let browser;
  let home;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), "ruvo-ui-local-"));
    local = await startLocalServer();
    ruvo = startRuvo(local.port, home);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    const code = await ruvo?.stop();
    await local?.close();
    rmSync(home, { recursive: true, force: true });
    assert.equal(code, 0);
  });

  test("opening settings finds the local server; Test model shows each model's result", async () => {
    const page = await browser.context.newPage();
    await page.goto(await ruvo.address);
    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    // Nothing answered at start.
    await new Promise((r) => setTimeout(r, 300));
    assert.match(ruvo.log(), /no local model server answered/);

    local.state.up = true;
    await page.click('[data-view="settings"]');
    const badge = page.locator('[data-el="modelBadge"]');
    await badge.filter({ hasText: "Ollama on this computer" }).waitFor({ timeout: 10000 });
    const where = await page.locator('[data-el="modelWhere"]').textContent();
    assert.match(where, new RegExp(`http://127\\.0\\.0\\.1:${local.port}/v1`));
    // Each model with its window: the loaded one's from /api/ps, the other at Ollama's default.
    assert.match(where, /llama3\.1:8b \(8,192-token window\), phi3:mini \(4,096-token window\)/);

    await page.click('[data-el="modelTest"]');
    await page.locator('[data-el="modelStatus"]', { hasText: "ready for tasks" }).waitFor({ timeout: 20000 });
    assert.equal(await page.locator('[data-el="modelStatus"]').textContent(), "2 of 4 ready for tasks");
    const rows = await page.locator(".mc-row").evaluateAll((els) => els.map((e) => [...e.cells].map((c) => c.textContent.trim())));
    assert.equal(rows.length, 4);
    assert.deepEqual(rows[0].slice(0, 4), ["llama3.1:8b text", "✓", "✓", "✓ as text"]);
    assert.deepEqual(rows[1].slice(0, 4), ["phi3:mini text", "✓", "✓", "✗"]);
    assert.match(rows[0][4], /^\d+\.\d$/);
    // With no name saying it sees, the vision chain is the text chain.
    assert.deepEqual(rows[2].slice(0, 2), ["llama3.1:8b vision", "✓"]);
    await page.screenshot({ path: join(ARTIFACTS, "model-test.png") });

    // The chat tells which server and models were chosen.
    await page.click('[data-view="chat"]');
    await page.locator(".msg.role-assistant", { hasText: "No key needed: I found Ollama" }).waitFor({ timeout: 5000 });
    await page.close();
  });
});
