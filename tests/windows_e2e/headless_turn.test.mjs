// The Windows program end to end: `ruvo.exe --headless` under Wine, its model a scripted server
// on Linux loopback, its page opened from Linux in headless Chromium at the address it prints.
// One task runs the file, zip, web, memory, schedule and shell tools; what they wrote is read
// back from Linux through Wine's drive mapping, byte for byte, names with non-ASCII letters
// included.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createServer, request } from "node:http";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import { chromiumMissing, invoke, launchBrowser, until } from "../ui/support.mjs";
import { startFakeModel, text } from "../fixtures/fake_model.mjs";

const EXE = process.env.RUVO_EXE;
const END = process.env.RUVO_END;
const WINE = process.env.RUVO_WINE;
const PREFIX = process.env.RUVO_WINE_PREFIX;
const HOME = process.env.RUVO_WINE_HOME;
const ARTIFACTS = process.env.RUVO_ARTIFACTS;
const skip =
  chromiumMissing ||
  (!EXE || !existsSync(EXE) ? "ruvo.exe not given (RUVO_EXE)" : false) ||
  (!WINE || !existsSync(WINE) ? "wine not found (RUVO_WINE)" : false);

// The Windows user's profile as Wine keeps it, seen from both sides.
const USER = userInfo().username;
const PROFILE_UNIX = join(PREFIX ?? "", "drive_c", "users", USER);
const PROFILE_WIN = `C:\\users\\${USER}`;
const DATA_UNIX = join(PROFILE_UNIX, "AppData", "Local", "RUVO");

// The task's files: a folder and a subfolder with non-ASCII names, and texts beyond Latin-1.
const WORK_NAME = "RUVO Prüfung 日本";
const FOLDER = "Ünïcødé 猫";
const SUBFOLDER = "Unterordner ß";
const FIRST = { name: "naïve 文件.txt", text: "Grüße aus RUVO — 日本語 ✓ 🐱\r\nzweite Zeile\n" };
const SECOND = { name: "zweite Dätei.txt", text: "Ωμέγα · ещё · 한국어\n" };
const ARCHIVE = "Archiv ä.zip";
const win = (...parts) => [PROFILE_WIN, WORK_NAME, ...parts].join("\\");
const unix = (...parts) => join(PROFILE_UNIX, WORK_NAME, ...parts);

const PAGE_TEXT = "Katzen mögen die Sonne am Fenster.";
const NOTE = { kind: "fact", title: "Lieblingstee", content: "Genmaicha 玄米茶", tags: ["tee"], importance: 5 };
const REMINDER = "Blumen gießen 🌱";
const SHELL_MARKER = "shell says hello";

// The task's steps in order: the tool the model calls, its arguments, and what its result
// must hold. The model checks each result before it asks for the next step.
function tourSteps(webUrl) {
  return [
    { tool: "write_file", args: { path: win(FOLDER, FIRST.name), content: FIRST.text }, holds: ["Wrote"] },
    { tool: "write_file", args: { path: win(FOLDER, SUBFOLDER, SECOND.name), content: SECOND.text }, holds: ["Wrote"] },
    { tool: "list_dir", args: { path: win(FOLDER) }, holds: [FIRST.name, SUBFOLDER] },
    { tool: "zip_path", args: { source: win(FOLDER), dest: win(ARCHIVE) } },
    { tool: "read_file", args: { path: win(FOLDER, FIRST.name) }, holds: [FIRST.text.trimEnd()] },
    { tool: "remember", args: NOTE },
    { tool: "schedule_task", args: { prompt: REMINDER, in_minutes: 90 } },
    { tool: "run_powershell", args: { command: `echo ${SHELL_MARKER}` }, holds: [SHELL_MARKER] },
    // The shell sees the same names and bytes.
    { tool: "run_powershell", args: { command: `dir /b "${win(FOLDER)}"` }, holds: [FIRST.name, SUBFOLDER] },
    { tool: "run_powershell", args: { command: `type "${win(FOLDER, FIRST.name)}"` }, holds: [FIRST.text.split("\r\n")[0]] },
    // Last: what a page says makes the rest of the turn ask before it remembers or schedules.
    { tool: "web_fetch", args: { url: webUrl }, holds: [PAGE_TEXT] },
  ];
}

const TASK = "take the Windows tour";
const FINAL = "The tour is done: files, archive, page, note, reminder and shell.";

// A chat-completions stand-in that plays the tour: each request after the task's message gets
// the next step's tool call, once the previous step's result held what it must; a result that
// does not is recorded as a fault and the tour ends there.
async function startScriptedModel(steps) {
  const results = [];
  const faults = [];
  const model = await startFakeModel((messages) => {
    const lastUser = messages.findLastIndex((m) => m.role === "user");
    const answered = messages.slice(lastUser + 1).filter((m) => m.role === "tool");
    const done = answered.length;
    if (done > 0) {
      const step = steps[done - 1];
      const result = text(answered[done - 1].content);
      results[done - 1] = result;
      for (const want of step.holds ?? []) {
        if (!result.includes(want)) faults.push(`${step.tool}: result lacks ${JSON.stringify(want)}: ${result}`);
      }
    }
    if (!text(messages[lastUser]?.content).includes(TASK)) {
      return { role: "assistant", content: "I do not know that task." };
    }
    if (faults.length === 0 && done < steps.length) {
      const step = steps[done];
      return {
        role: "assistant",
        content: null,
        tool_calls: [{ id: `call_${done}`, type: "function", function: { name: step.tool, arguments: JSON.stringify(step.args) } }],
      };
    }
    return { role: "assistant", content: faults.length === 0 ? FINAL : `Stopped: ${faults[0]}` };
  });
  return { ...model, results, faults };
}

// The local page the web tool reads.
async function startWebPage() {
  const server = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html><head><title>Katzen</title></head><body><main><h1>Fenster</h1><p>${PAGE_TEXT}</p></main></body></html>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/seite.html`, close: () => new Promise((r) => server.close(r)) };
}

// Wine names Unix files in the locale's character set: without a UTF-8 locale a Windows name
// beyond ASCII has no Unix file.
function wineEnv(extra) {
  return {
    PATH: "/usr/local/bin:/usr/bin:/bin",
    LANG: "C.UTF-8",
    HOME,
    WINEPREFIX: PREFIX,
    WINEDEBUG: "-all",
    WINEDLLOVERRIDES: "mscoree,mshtml=",
    DISPLAY: "",
    NO_COLOR: "1",
    ...extra,
  };
}

// ruvo.exe under Wine: `address` resolves to the page's address with its token once printed;
// `stop()` asks it to end with the system's end request and resolves to its exit code. (A
// desktop program has no console under Wine, so Wine's Ctrl+C, SIGINT, does not reach it.)
function startRuvoExe(args, env) {
  const child = spawn(WINE, [EXE, ...args], { env: wineEnv(env), stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed:\n${out}\n${err}`)), 60000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9_-]+/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
  });
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  const stop = () => {
    execFileSync(WINE, [END], { env: wineEnv({}), stdio: "ignore" });
    return exited;
  };
  return { address, out: () => out, err: () => err, stop };
}

// A request to the bridge from Linux with the given headers: its status.
function status(url, { method = "POST", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("error", reject);
    req.end();
  });
}

// The archive's entries as Python's zipfile reads them: name -> bytes (base64).
function zipEntries(path) {
  const script =
    "import base64,json,sys,zipfile\n" +
    "z=zipfile.ZipFile(sys.argv[1])\n" +
    "print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist() if not i.is_dir()}))";
  return JSON.parse(execFileSync("python3", ["-c", script, path], { encoding: "utf8" }));
}

describe("ruvo.exe's command line", { skip }, () => {
  test("arguments arrive as the user typed them, letters beyond the ANSI code page too", () => {
    const arg = "--färbe-日本-🐱";
    let failure;
    try {
      execFileSync(WINE, [EXE, arg], { env: wineEnv({}), encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    } catch (e) {
      failure = e;
    }
    assert.ok(failure, "an unknown argument was accepted");
    assert.equal(failure.status, 2);
    assert.match(failure.stderr, new RegExp(`^ruvo: unknown argument '${arg}'\r?\n`));
  });
});

describe("ruvo.exe under Wine", { skip }, () => {
  let model;
  let web;
  let ruvo;
  let browser;

  before(async () => {
    // What an earlier run left is gone: the data folder and the task's files.
    rmSync(DATA_UNIX, { recursive: true, force: true });
    rmSync(unix(), { recursive: true, force: true });
    mkdirSync(unix(), { recursive: true });
    web = await startWebPage();
    model = await startScriptedModel(tourSteps(web.url));
    ruvo = startRuvoExe(["--headless"], {
      NVIDIA_BASE_URL: model.url,
      NVIDIA_API_KEY: "nvapi-wine-test-key-000000",
      RUVO_MODELS: "fake-model",
    });
    browser = await launchBrowser();
    if (ARTIFACTS) mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    const code = await ruvo?.stop();
    await model?.close();
    await web?.close();
    assert.equal(code, 0, `ruvo.exe ended with ${code}:\n${ruvo?.err()}`);
  });

  test("--headless prints the page's address; the bridge wants its token and its own host", async () => {
    const address = new URL(await ruvo.address);
    const token = address.hash.slice("#token=".length);
    const invoke = new URL("/api/invoke/ruvo_get_status", address);
    assert.equal(await status(new URL("/", address), { method: "GET" }), 200);
    const cases = [
      { what: "no token", headers: {}, want: 401 },
      { what: "a wrong token", headers: { Authorization: `Bearer ${token}x` }, want: 401 },
      { what: "the token", headers: { Authorization: `Bearer ${token}` }, want: 200 },
      { what: "a foreign host", headers: { Authorization: `Bearer ${token}`, Host: "evil.example:80" }, want: 421 },
      { what: "a foreign page", headers: { Authorization: `Bearer ${token}`, Origin: "http://evil.example" }, want: 403 },
    ];
    for (const c of cases) assert.equal(await status(invoke, { headers: c.headers }), c.want, c.what);
    // The data folder is the Windows one.
    assert.ok(existsSync(DATA_UNIX), `no data folder at ${DATA_UNIX}`);
  });

  test("a turn runs the file, zip, web, memory, schedule and shell tools", async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
    await page.goto(await ruvo.address);
    await page.waitForSelector(".ruvo-pet");
    await page.click(".ruvo-pet");
    await page.locator(".ruvo-chat").waitFor({ state: "visible" });
    await page.locator("textarea").fill(`please ${TASK}`);
    await page.locator("textarea").press("Enter");

    const reply = page.locator(".msg.role-assistant").last();
    await until(async () => (await reply.count()) > 0 && /tour is done|Stopped/.test(await reply.textContent()), {
      timeout: 120000,
      what: "the final answer",
    }).catch((e) => {
      throw new Error(`${e.message}; the program's log:\n${ruvo.out()}\n${ruvo.err()}`);
    });
    if (ARTIFACTS) await page.screenshot({ path: join(ARTIFACTS, "windows-turn.png") });
    assert.deepEqual(model.faults, [], `the tools answered:\n${model.results.join("\n")}`);
    assert.match(await reply.textContent(), /tour is done/);
    assert.equal(await page.locator(".msg.role-tool").count(), tourSteps("").length);
    assert.deepEqual(problems, []);
    await page.close();

    // What the tools wrote, read from Linux: the files byte for byte under their names.
    for (const [parts, file] of [
      [[FOLDER, FIRST.name], FIRST],
      [[FOLDER, SUBFOLDER, SECOND.name], SECOND],
    ]) {
      assert.deepEqual(readFileSync(unix(...parts)), Buffer.from(file.text, "utf8"), parts.join("/"));
    }
    // The archive holds the folder's files under their names relative to it (UTF-8, "/" between
    // folders), with the same bytes.
    const entries = zipEntries(unix(ARCHIVE));
    assert.deepEqual(Object.keys(entries).sort(), [FIRST.name, `${SUBFOLDER}/${SECOND.name}`].sort());
    assert.equal(Buffer.from(entries[FIRST.name], "base64").toString("utf8"), FIRST.text);
    assert.equal(Buffer.from(entries[`${SUBFOLDER}/${SECOND.name}`], "base64").toString("utf8"), SECOND.text);
    // The note and the reminder are in the data folder.
    assert.match(readFileSync(join(DATA_UNIX, "memory.json"), "utf8"), new RegExp(NOTE.content));
    assert.match(readFileSync(join(DATA_UNIX, "schedules.json"), "utf8"), new RegExp(REMINDER));
  });

  test("undo takes back the files the turn made, found again by their names", async () => {
    const address = await ruvo.address;
    // The run is recorded once the turn's reflection is over, a moment after the answer.
    const run = await until(async () => (await invoke(address, "ruvo_list_runs")).find((r) => r.goal?.includes(TASK)), {
      timeout: 20000,
      what: "the task's run record",
    });
    const report = await invoke(address, "ruvo_undo_run", { id: run.id });
    assert.deepEqual(
      [...report.removed].sort(),
      [win(FOLDER, FIRST.name), win(FOLDER, SUBFOLDER, SECOND.name), win(ARCHIVE)].sort(),
      JSON.stringify(report),
    );
    for (const parts of [[FOLDER, FIRST.name], [FOLDER, SUBFOLDER, SECOND.name], [ARCHIVE]]) {
      assert.ok(!existsSync(unix(...parts)), `${parts.join("/")} is still there`);
    }
  });
});

// Started without --headless, the program has no window of its own on Windows yet: it opens the
// chat in the default browser through the system's handler of web addresses. The test's prefix
// names a recorder as that handler, so the call is seen and no browser opens.
describe("ruvo.exe started for the desktop", { skip }, () => {
  const opened = join(HOME ?? "", "opened.txt");
  let ruvo;

  before(() => {
    rmSync(opened, { force: true });
    const record = `C:\\windows\\system32\\cmd.exe /c echo %1>>Z:${opened.replace(/\//g, "\\")}`;
    execFileSync(WINE, ["reg", "add", "HKCR\\http\\shell\\open\\command", "/ve", "/d", record, "/f"], {
      env: wineEnv({}),
      stdio: "ignore",
    });
    ruvo = startRuvoExe([], { NVIDIA_API_KEY: "nvapi-wine-test-key-000000" });
  });
  after(async () => {
    const code = await ruvo?.stop();
    assert.equal(code, 0, `ruvo.exe ended with ${code}:\n${ruvo?.err()}`);
  });

  test("the chat opens in the default browser at the printed address, and the user is told", async () => {
    const address = await ruvo.address;
    const seen = await until(() => existsSync(opened) && readFileSync(opened, "utf8").trim(), {
      timeout: 30000,
      what: "the browser's handler to be started",
    });
    assert.equal(seen, address);
    assert.match(ruvo.err(), /the chat opens in your browser at the address printed below/);
  });

  test("starting it again opens the chat once more and the second start leaves", async () => {
    const address = await ruvo.address;
    const second = spawn(WINE, [EXE], { env: wineEnv({}), stdio: "ignore" });
    const code = await new Promise((r) => second.on("exit", r));
    assert.equal(code, 0);
    const lines = await until(
      () => {
        const l = readFileSync(opened, "utf8").trim().split(/\r?\n/);
        return l.length >= 2 && l;
      },
      { timeout: 30000, what: "the chat to be opened again" },
    );
    assert.deepEqual(lines, [address, address]);
  });
});
