// RUVO as a tool server, driven by the protocol's reference client: over standard input and
// output (`ruvo mcp`, relaying to the running program) and over Streamable HTTP (/mcp on the
// bridge). Tools are listed with their hints, a read-only one runs at once, a risky command
// waits for the card and runs once it is allowed from the bridge, and the Activity view shows
// the calls as runs of the client.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const BINARY = process.env.RUVO_BINARY;
const PEERS = process.env.RUVO_MCP_PEERS;
const SDK = PEERS && join(PEERS, "@modelcontextprotocol", "sdk", "dist", "esm");
const skip =
  (!BINARY || !existsSync(BINARY) ? "ruvo binary not given (RUVO_BINARY)" : false) ||
  (!SDK || !existsSync(SDK) ? "tool-server peers not installed (RUVO_MCP_PEERS)" : false);

const sdk = async (rel) => import(pathToFileURL(join(SDK, rel)).href);

function environment(home) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    RUVO_DATA_DIR: join(home, "ruvo"),
    // No display: RUVO runs headless; no model is asked in these tests.
    DISPLAY: "",
    WAYLAND_DISPLAY: "",
    NVIDIA_BASE_URL: "http://127.0.0.1:9/v1",
    NVIDIA_API_KEY: "nvapi-mcp-test-key-000000",
    RUVO_MODELS: "fake-model",
    RUVO_SHELL: "bash",
    RUVO_LOCAL_SERVERS: "",
    NO_COLOR: "1",
  };
}

function startRuvo(home) {
  const child = spawn(BINARY, ["--headless"], { env: environment(home), cwd: home, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed:\n${out}\n${err}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\/#token=([A-Za-z0-9_-]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ port: Number(m[1]), token: m[2] });
      }
    });
  });
  const stopped = new Promise((r) => child.on("exit", (code) => r(code)));
  return { address, stop: () => (child.kill("SIGTERM"), stopped) };
}

describe("RUVO as a tool server", { skip }, () => {
  let home;
  let ruvo;
  let bridge;

  const invoke = async (command, args = {}) => {
    const res = await fetch(`http://127.0.0.1:${bridge.port}/api/invoke/${command}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    const text = await res.text();
    assert.equal(res.status, 200, `${command}: ${text}`);
    return JSON.parse(text);
  };

  // Allows the first approval that comes up, and says what it asked.
  const allowNextCard = async () => {
    for (let i = 0; i < 200; i++) {
      const waiting = await invoke("ruvo_list_approvals");
      if (waiting.length > 0) {
        await invoke("ruvo_approve", { id: waiting[0].id, approved: true });
        return waiting[0];
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("no approval card came up");
  };

  before(async () => {
    home = mkdtempSync(join(tmpdir(), "ruvo-mcp-server-"));
    mkdirSync(join(home, "ruvo"), { recursive: true });
    writeFileSync(join(home, "hello.txt"), "hi");
    ruvo = startRuvo(home);
    bridge = await ruvo.address;
  });
  after(async () => {
    const code = await ruvo?.stop();
    rmSync(home, { recursive: true, force: true });
    assert.equal(code, 0);
  });

  test("over standard input and output through `ruvo mcp`", async () => {
    const { Client } = await sdk("client/index.js");
    const { StdioClientTransport } = await sdk("client/stdio.js");
    // The user turned the shell on for other agents (it is off at first).
    const before = await invoke("ruvo_get_mcp_offer");
    assert.equal(before.groups.find((g) => g.name === "shell").offered, false);
    await invoke("ruvo_set_mcp_offer", { group: "shell", offered: true });

    const client = new Client({ name: "ruvo-test-client", version: "1.0.0" });
    const transport = new StdioClientTransport({ command: BINARY, args: ["mcp"], env: environment(home), stderr: "pipe" });
    await client.connect(transport);
    assert.equal(client.getServerVersion().name, "ruvo");

    const { tools } = await client.listTools();
    const byName = new Map(tools.map((t) => [t.name, t]));
    assert.ok(byName.has("list_dir"));
    assert.ok(byName.has("run_powershell"));
    assert.ok(!byName.has("launch"), "launching stays off");
    assert.ok(!byName.has("click"), "the pointer stays off");
    assert.deepEqual(byName.get("list_dir").annotations, { readOnlyHint: true, destructiveHint: false, openWorldHint: false });
    assert.equal(byName.get("run_powershell").annotations.destructiveHint, true);

    const listed = await client.callTool({ name: "list_dir", arguments: { path: home } });
    assert.equal(listed.isError, false);
    assert.match(listed.content[0].text, /hello\.txt/);

    const doomed = join(home, "doomed");
    mkdirSync(doomed);
    const call = client.callTool({ name: "run_powershell", arguments: { command: `rm -rf ${doomed} && echo gone` } });
    const card = await allowNextCard();
    assert.equal(card.tool, "run_powershell");
    assert.match(card.action, /rm -rf/);
    const ran = await call;
    assert.equal(ran.isError, false, JSON.stringify(ran));
    assert.match(ran.content[0].text, /gone/);
    assert.equal(existsSync(doomed), false);

    const unknown = await client.callTool({ name: "launch", arguments: { target: "xterm" } }).catch((e) => e);
    assert.match(String(unknown.message ?? unknown), /Unknown tool: launch/);
    await client.close();

    const runs = await invoke("ruvo_list_runs");
    const titles = runs.map((r) => r.goal ?? r.title ?? JSON.stringify(r));
    assert.ok(titles.some((t) => /^from ruvo-test-client: /.test(t)), titles.join("\n"));
  });

  test("over Streamable HTTP at the published address, with the token file", async () => {
    const { Client } = await sdk("client/index.js");
    const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");
    const endpoint = JSON.parse(readFileSync(join(home, "ruvo", "mcp-endpoint.json"), "utf8"));
    const token = readFileSync(join(home, "ruvo", "mcp-token"), "utf8").trim();
    assert.equal(endpoint.url, `http://127.0.0.1:${bridge.port}/mcp`);

    const refused = await fetch(endpoint.url, { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } });
    assert.equal(refused.status, 401);

    const client = new Client({ name: "http-client", version: "1.0.0" });
    const transport = new StreamableHTTPClientTransport(new URL(endpoint.url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    await client.connect(transport);
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === "read_file"));
    const read = await client.callTool({ name: "read_file", arguments: { path: join(home, "hello.txt") } });
    assert.match(read.content[0].text, /hi/);

    // A revision the server does not speak: it answers with its own; an unknown header is refused.
    const init = await fetch(endpoint.url, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "1999-01-01", capabilities: {}, clientInfo: { name: "old", version: "0" } } }),
    });
    const initBody = await init.json();
    assert.equal(initBody.result.protocolVersion, "2025-11-25");
    const session = init.headers.get("mcp-session-id");
    const wrong = await fetch(endpoint.url, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "Mcp-Session-Id": session, "MCP-Protocol-Version": "1999-01-01" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 2, method: "tools/list" }),
    });
    assert.equal(wrong.status, 400);
    await client.close();
  });
});

describe("`ruvo mcp` with no RUVO running", { skip }, () => {
  let home;
  const lockPid = () => {
    try {
      return Number(readFileSync(join(home, "ruvo", "ruvo.lock"), "utf8").trim()) || 0;
    } catch {
      return 0;
    }
  };
  before(() => {
    home = mkdtempSync(join(tmpdir(), "ruvo-mcp-start-"));
  });
  after(async () => {
    const pid = lockPid();
    if (pid > 0) {
      process.kill(pid, "SIGTERM");
      for (let i = 0; i < 100; i++) {
        try {
          process.kill(pid, 0);
        } catch {
          break;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    rmSync(home, { recursive: true, force: true });
  });

  test("starts RUVO for its data folder, which keeps running for the next client", async () => {
    const { Client } = await sdk("client/index.js");
    const { StdioClientTransport } = await sdk("client/stdio.js");
    const client = new Client({ name: "first-client", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command: BINARY, args: ["mcp"], env: environment(home), stderr: "pipe" }));
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === "list_dir"));
    await client.close();
    const pid = lockPid();
    assert.ok(pid > 0, "RUVO holds its data folder");
    process.kill(pid, 0); // still there after the client left
  });
});
