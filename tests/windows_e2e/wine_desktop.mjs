// A private X screen with a compositing manager (so per-pixel alpha is blended for real), a
// Wine prefix of its own on it, and what a test does on that screen: read its pixels, move
// the pointer and click, find a window by its title.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";

const TOOLS = ["Xvfb", "xcompmgr", "xdotool", "import"];
const missingTool = TOOLS.find((t) => spawnSync("sh", ["-c", `command -v ${t}`]).status !== 0);
export const desktopMissing = missingTool
  ? `${missingTool} is not installed (scripts/install-deps.sh windows installs it)`
  : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the screen (width x height) and its compositor; `dpi` scales the prefix's desktop
// (144: 150 %).
export async function startDesktop({ prefix, home, wine, width = 1280, height = 800, dpi }) {
  mkdirSync(home, { recursive: true });
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 15000);
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  const display = `:${number}`;
  const compositor = spawn("xcompmgr", [], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  const env = {
    PATH: "/usr/local/bin:/usr/bin:/bin",
    LANG: "C.UTF-8",
    HOME: home,
    WINEPREFIX: prefix,
    WINEDEBUG: "-all",
    WINEDLLOVERRIDES: "mscoree,mshtml=",
    DISPLAY: display,
    NO_COLOR: "1",
  };
  execFileSync(wine, ["wineboot", "--init"], { env, stdio: "ignore", timeout: 240000 });
  if (dpi) {
    execFileSync(wine, ["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", String(dpi), "/f"], {
      env,
      stdio: "ignore",
    });
    // The setting is read when the prefix's server starts again.
    execFileSync("wineserver", ["-w"], { env, stdio: "ignore" });
  }
  await sleep(300);
  const x = (args) => execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
  return {
    env,
    display,
    width,
    height,
    // The screen's pixels: (x, y) -> [r, g, b].
    screenshot() {
      const raw = execFileSync("import", ["-window", "root", "-depth", "8", "rgb:-"], {
        env,
        maxBuffer: width * height * 3 + 1024,
      });
      return { at: (px, py) => [...raw.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)] };
    },
    async click(px, py, { settle = 250 } = {}) {
      x(["mousemove", String(px), String(py)]);
      // The window decides at its next tick whether clicks at the pointer are its own.
      await sleep(settle);
      x(["click", "1"]);
    },
    move(px, py) {
      x(["mousemove", String(px), String(py)]);
    },
    key(keys) {
      x(["key", keys]);
    },
    // Whether an X window titled exactly `title` is on the screen (mapped).
    shown(title) {
      try {
        return x(["search", "--onlyvisible", "--name", `^${title}$`]).length > 0;
      } catch {
        return false;  // xdotool exits 1 when it finds none
      }
    },
    // The X window titled exactly `title`: its place on the screen.
    geometry(title) {
      const id = x(["search", "--onlyvisible", "--name", `^${title}$`]).split("\n")[0];
      const out = x(["getwindowgeometry", "--shell", id]);
      const v = Object.fromEntries(out.split("\n").map((l) => l.split("=")));
      return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
    },
    async stop() {
      try {
        execFileSync("wineserver", ["-k"], { env, stdio: "ignore" });
      } catch {
        // no server left to end
      }
      compositor.kill();
      xvfb.kill();
      await sleep(100);
    },
  };
}

// A program under Wine that speaks in lines: `lines` is all it wrote, `next(pattern)` waits
// for the next line matching it, `send` writes a command.
export function startLineProgram(wine, exe, args, env) {
  const child = spawn(wine, [exe, ...args], { env, stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  let partial = "";
  let err = "";
  let read = 0;
  child.stdout.on("data", (d) => {
    partial += d;
    const parts = partial.split(/\r?\n/);
    partial = parts.pop();
    lines.push(...parts);
  });
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  return {
    lines,
    err: () => err,
    send: (line) => child.stdin.write(line + "\n"),
    // The next line (after those already taken) that matches, its match.
    async next(pattern, timeout = 20000) {
      const end = Date.now() + timeout;
      for (;;) {
        while (read < lines.length) {
          const m = pattern.exec(lines[read++]);
          if (m) return m;
        }
        if (Date.now() > end) throw new Error(`timed out waiting for ${pattern}:\n${lines.join("\n")}\n${err}`);
        await sleep(20);
      }
    },
    // Lines seen since the mark.
    mark: () => lines.length,
    since: (mark) => lines.slice(mark),
    stop: () => (child.stdin.end(), exited),
    kill: () => (child.kill("SIGKILL"), exited),
    exited,
  };
}
