// The real ruvo.exe started for the desktop under Wine on a composited X screen: its cat is a
// window of its own, transparent around the cat, clicks beside it reach the window below (the
// probe's, which reports them), and a click on the cat opens the chat in the browser the prefix
// names (a recorder, so no browser opens) in its panel layout.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { until } from "../ui/support.mjs";
import { desktopMissing, startDesktop, startLineProgram } from "./wine_desktop.mjs";

const EXE = process.env.RUVO_EXE;
const END = process.env.RUVO_END;
const PROBE = process.env.RUVO_PET_PROBE;
const WINE = process.env.RUVO_WINE;
const WORK = process.env.RUVO_PET_WORK;
const skip =
  desktopMissing ||
  ([EXE, END, PROBE].some((f) => !f || !existsSync(f)) ? "ruvo.exe and its test programs not given" : false) ||
  (!WINE || !existsSync(WINE) ? "wine not found (RUVO_WINE)" : false);

const BELOW = [40, 160, 90];
const FUR = [0xf2, 0x9b, 0x38];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const near = (a, b) => a.every((c, i) => Math.abs(c - b[i]) <= 2);

describe("ruvo.exe's cat on the desktop", { skip }, () => {
  let desktop;
  let below;
  let ruvo;
  let ended;
  const opened = join(WORK ?? "", "opened.txt");

  before(async () => {
    desktop = await startDesktop({ prefix: join(WORK, "prefix-ruvo"), home: join(WORK, "home-ruvo"), wine: WINE });
    rmSync(opened, { force: true });
    const record = `C:\\windows\\system32\\cmd.exe /c echo %1>>Z:${opened.replace(/\//g, "\\")}`;
    execFileSync(WINE, ["reg", "add", "HKCR\\http\\shell\\open\\command", "/ve", "/d", record, "/f"], {
      env: desktop.env,
      stdio: "ignore",
    });
    below = startLineProgram(WINE, PROBE, ["--below"], desktop.env);
    await below.next(/^ready$/, 60000);
    ruvo = startLineProgram(WINE, EXE, [], { ...desktop.env, NVIDIA_API_KEY: "nvapi-wine-test-key-000000" });
    ended = ruvo.exited;
    await until(
      () => {
        try {
          return desktop.geometry("RUVO").width > 0;
        } catch {
          return false;
        }
      },
      { timeout: 60000, what: "the pet window" },
    );
    await sleep(1000);
  });
  after(async () => {
    if (ruvo) {
      execFileSync(WINE, [END], { env: desktop.env, stdio: "ignore" });
      assert.equal(await ended, 0, ruvo.err());
    }
    await below?.kill();
    await desktop?.stop();
  });

  test("it says it has a pet window, and prints no address to open", () => {
    const said = ruvo.lines.join("\n") + ruvo.err();
    assert.match(said, /facilities window="pet window"/);
    assert.match(said, /hotkeys="Windows hotkeys \(RegisterHotKey\)"/);
    assert.doesNotMatch(said, /could not register global hide shortcut/);
    assert.doesNotMatch(said, /opens in your browser/);
    assert.ok(!ruvo.lines.some((l) => /#token=/.test(l)), "the token was printed");
  });

  test("the screen shows the cat in its colours and the window below around it", () => {
    const g = desktop.geometry("RUVO");
    assert.deepEqual([g.width, g.height], [200, 210]);
    const shot = desktop.screenshot();
    let fur = 0;
    let through = 0;
    for (let y = g.y; y < g.y + g.height; y++) {
      for (let x = g.x; x < g.x + g.width; x++) {
        const px = shot.at(x, y);
        if (near(px, FUR)) fur++;
        else if (near(px, BELOW)) through++;
      }
    }
    assert.ok(fur > 300, `${fur} pixels of fur in the window`);
    assert.ok(through > (g.width * g.height) / 2, `only ${through} pixels show the window below`);
  });

  test("a click beside the cat reaches the window below", async () => {
    const g = desktop.geometry("RUVO");
    // Left of the cat's box by more than the cat walks meanwhile.
    const at = [g.x + 26, g.y + 120];
    await desktop.click(...at);
    assert.deepEqual((await below.next(/^below-click (\S+) (\S+)$/)).slice(1).map(Number), at);
    const now = desktop.geometry("RUVO");
    assert.ok(at[0] >= now.x && at[0] < now.x + 52, "the cat walked too far for the check");
  });

  test("Ctrl+Shift+H hides the cat and brings it back", async () => {
    assert.ok(desktop.shown("RUVO"));
    desktop.key("ctrl+shift+h");
    await until(() => !desktop.shown("RUVO"), { timeout: 5000, what: "the cat to be hidden" });
    desktop.key("ctrl+shift+h");
    await until(() => desktop.shown("RUVO"), { timeout: 5000, what: "the cat to be back" });
    await sleep(500);
    const g = desktop.geometry("RUVO");
    assert.deepEqual([g.width, g.height], [200, 210]);
  });

  test("a click on the cat opens the chat in its panel layout, and the cat stops", async () => {
    const g = desktop.geometry("RUVO");
    await desktop.click(g.x + 122, g.y + 116);
    const seen = await until(() => existsSync(opened) && readFileSync(opened, "utf8").trim(), {
      timeout: 30000,
      what: "the chat to be opened",
    });
    assert.match(seen, /^http:\/\/127\.0\.0\.1:\d+\/\?layout=panel#token=[A-Za-z0-9_-]+$/);
    // With the chat open the cat stands still.
    await sleep(300);
    const first = desktop.geometry("RUVO");
    await sleep(1000);
    assert.deepEqual(desktop.geometry("RUVO"), first);
  });
});
