// Shared pieces of the page tests: a static server for the built page (with the back end's
// content policy), and a headless Chromium driven through playwright-core.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, "../../ui");
export const DIST_DIR = resolve(process.env.RUVO_UI_DIST ?? join(UI_DIR, "dist"));
// The build folder's npm packages (see ui/CMakeLists.txt); beside the page sources otherwise.
const NODE_MODULES = resolve(process.env.RUVO_UI_NODE_MODULES ?? join(UI_DIR, "node_modules"));

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

const CHROMIUM = process.env.RUVO_CHROMIUM ?? "/usr/bin/chromium";
export const chromiumMissing = existsSync(CHROMIUM) ? false : `chromium not found at ${CHROMIUM}; page tests skipped`;

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// Serves the dist folder; `routes` (path -> handler(req, res)) answer first.
export async function startServer(routes = {}) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const route = routes[url.pathname] ?? Object.entries(routes).find(([p]) => p.endsWith("*") && url.pathname.startsWith(p.slice(0, -1)))?.[1];
    if (route) return route(req, res, url);
    const rel = url.pathname === "/" ? "index.html" : normalize(decodeURIComponent(url.pathname)).replace(/^[/\\]+/, "");
    const file = join(DIST_DIR, rel);
    if (!file.startsWith(DIST_DIR) || !existsSync(file)) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end("not found");
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": CSP });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}

// Launches Chromium on a fresh, throw-away profile; pages opened from it share that profile.
export async function launchBrowser({ viewport = { width: 620, height: 540 } } = {}) {
  const require = createRequire(join(NODE_MODULES, "noop.js"));
  const { chromium } = require("playwright-core");
  const profile = mkdtempSync(join(tmpdir(), "ruvo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page that records uncaught errors, console errors and content-policy violations.
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    // missing files (the favicon, bridge.js in the preview) are not the page's faults
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(`console: ${m.text()}`);
  });
  await page.goto(url);
  return { page, problems };
}

// A stand-in for the back end's bridge: bridge.js defining the token, the invoke endpoint
// (recording every call, answering from `replies`) and the event stream.
export const TOKEN = "test-token-7f3a";

export async function startFakeBackend() {
  const calls = [];
  const replies = new Map(); // command -> { status, body } (body is sent as is)
  const streams = new Set();
  let connections = 0;
  const defaults = {
    ruvo_get_status: { paused: false, busy: false, model: "fake-model" },
    ruvo_get_history: [],
    ruvo_list_runs: [],
    ruvo_list_memories: [],
    ruvo_get_telegram: { enabled: false, hasToken: false, connected: false },
  };
  const authorised = (req) => req.headers.authorization === `Bearer ${TOKEN}`;

  const server = await startServer({
    "/bridge.js": (req, res) => {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end(`window.__RUVO_BRIDGE__ = { token: ${JSON.stringify(TOKEN)} };\n`);
    },
    "/api/invoke/*": (req, res, url) => {
      const name = decodeURIComponent(url.pathname.slice("/api/invoke/".length));
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        calls.push({ name, method: req.method, authorization: req.headers.authorization, contentType: req.headers["content-type"], body });
        if (!authorised(req)) {
          res.writeHead(401, { "Content-Type": "text/plain" });
          return res.end("unauthorised");
        }
        const r = replies.get(name);
        if (r) {
          // A reply may be held back a while (`delayMs`), as a busy back end's would be.
          const send = () => {
            res.writeHead(r.status, { "Content-Type": r.status === 200 ? "application/json" : "text/plain" });
            res.end(r.body);
          };
          return r.delayMs ? setTimeout(send, r.delayMs) : send();
        }
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify(name in defaults ? defaults[name] : null));
      });
    },
    "/api/events": (req, res) => {
      if (!authorised(req)) {
        res.writeHead(401, { "Content-Type": "text/plain" });
        return res.end("unauthorised");
      }
      connections += 1;
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write(": hello\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
    },
  });

  return {
    url: server.url,
    calls,
    replies,
    get connections() {
      return connections;
    },
    get open() {
      return streams.size;
    },
    push(event, payload) {
      for (const s of streams) s.write(`event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`);
    },
    drop() {
      for (const s of streams) s.end();
      streams.clear();
    },
    close: () => server.close(),
  };
}

export async function until(check, { timeout = 4000, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The real program, `ruvo --headless` with `env` in `cwd`: `address` resolves to the page's
// address with its token once printed; `log()` is its standard output so far; `stop()` ends it
// with SIGTERM and resolves to its exit code.
export function startHeadless(binary, env, cwd) {
  const child = spawn(binary, ["--headless"], { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed:\n${out}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9_-]+/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
  });
  const stopped = new Promise((r) => child.on("exit", (code) => r(code)));
  return { address, log: () => out, stop: () => (child.kill("SIGTERM"), stopped) };
}

// A bridge command as the page sends it, to the program at `address` (with its token in the
// fragment): its answer; anything but 200 fails the test.
export async function invoke(address, name, args = {}) {
  const url = new URL(address);
  const token = url.hash.slice("#token=".length);
  const res = await fetch(new URL(`/api/invoke/${name}`, url), {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await res.text();
  assert.equal(res.status, 200, `${name}: ${body}`);
  return JSON.parse(body);
}
