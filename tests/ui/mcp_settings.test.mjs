// The settings view's tool servers against the real program: a server from mcp.json shown
// running with its tools, one added from the view that cannot start shown with its error, one
// turned off, one removed — each change read back from mcp.json.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromiumMissing, launchBrowser, startHeadless } from "./support.mjs";

const BINARY = process.env.RUVO_BINARY;
const PEERS = process.env.RUVO_MCP_PEERS;
const EVERYTHING = PEERS && join(PEERS, "@modelcontextprotocol", "server-everything", "dist", "index.js");
const skip =
  chromiumMissing ||
  (!BINARY || !existsSync(BINARY) ? "ruvo binary not given (RUVO_BINARY)" : false) ||
  (!EVERYTHING || !existsSync(EVERYTHING) ? "tool-server peers not installed (RUVO_MCP_PEERS)" : false);

function startRuvo(home) {
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    RUVO_DATA_DIR: join(home, "ruvo"),
    // Nothing answers here: the view is all this test needs.
    NVIDIA_BASE_URL: "http://127.0.0.1:9/v1",
    NVIDIA_API_KEY: "nvapi-ui-test-key-000000",
    RUVO_MODELS: "fake-model",
    NO_COLOR: "1",
  };
  return startHeadless(BINARY, env, home);
}

describe("tool servers in the settings view", { skip }, () => {
  let ruvo;
  let browser;
  let home;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), "ruvo-ui-mcp-"));
    mkdirSync(join(home, "ruvo"), { recursive: true });
    writeFileSync(
      join(home, "ruvo", "mcp.json"),
      JSON.stringify({ mcpServers: { everything: { command: "node", args: [EVERYTHING, "stdio"] } } }),
    );
    ruvo = startRuvo(home);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    const code = await ruvo?.stop();
    rmSync(home, { recursive: true, force: true });
    assert.equal(code, 0);
  });

  const mcpFile = () => JSON.parse(readFileSync(join(home, "ruvo", "mcp.json"), "utf8")).mcpServers;

  test("shows, adds, turns off and removes servers", async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
    await page.goto(await ruvo.address);
    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    await page.click('[data-el="navSettings"]');

    const everything = page.locator('.mcp-server[data-name="everything"]');
    await everything.locator(".mcp-state.is-running").waitFor({ timeout: 30000 });
    assert.match(await everything.locator(".mcp-detail").textContent(), /everything__echo/);
    assert.match(await page.locator('[data-el="mcpBadge"]').textContent(), /1 of 1 on/);

    // A server whose program does not exist: added, then shown with why it does not run.
    await page.fill('[data-el="mcpName"]', "ghost");
    await page.fill('[data-el="mcpCommand"]', 'no-such-mcp-program --root "/tmp/two words"');
    await page.click('[data-el="mcpAdd"]');
    const ghost = page.locator('.mcp-server[data-name="ghost"]');
    await ghost.locator(".mcp-error", { hasText: "could not start no-such-mcp-program" }).waitFor({ timeout: 15000 });
    assert.deepEqual(mcpFile().ghost, { command: "no-such-mcp-program", args: ["--root", "/tmp/two words"] });

    await everything.locator('input[type="checkbox"]').uncheck();
    await everything.locator(".mcp-state.is-off").waitFor({ timeout: 5000 });
    assert.equal(mcpFile().everything.disabled, true);

    // RUVO's own tools for other agents: the shell is off until the user turns it on.
    const shell = page.locator('.mcp-group[data-group="shell"] input');
    assert.equal(await shell.isChecked(), false);
    assert.equal(await page.locator('.mcp-group[data-group="files"] input').isChecked(), true);
    await shell.check();
    await page.waitForFunction(() => document.querySelector('.mcp-group[data-group="shell"] input')?.checked);
    const offer = JSON.parse(readFileSync(join(home, "ruvo", "mcp_offer.json"), "utf8"));
    assert.ok(offer.groups.includes("shell"));
    assert.match(await page.locator('[data-el="mcpUrl"]').textContent(), /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);

    await ghost.locator(".mcp-remove").click();
    await ghost.waitFor({ state: "detached", timeout: 5000 });
    assert.equal(mcpFile().ghost, undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
