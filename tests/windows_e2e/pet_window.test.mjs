// The Windows pet window under Wine on a composited X screen: the probe program (pet_probe.cpp)
// holds WinPetShell above a window of one colour that reports the clicks reaching it. What the
// screen shows is read from X itself, and the clicks are the X server's own pointer events, as
// a user's would be.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { desktopMissing, startDesktop, startLineProgram } from "./wine_desktop.mjs";

const PROBE = process.env.RUVO_PET_PROBE;
const WINE = process.env.RUVO_WINE;
const WORK = process.env.RUVO_PET_WORK;
const skip =
  desktopMissing ||
  (!PROBE || !existsSync(PROBE) ? "pet_probe.exe not given (RUVO_PET_PROBE)" : false) ||
  (!WINE || !existsSync(WINE) ? "wine not found (RUVO_WINE)" : false);

const BELOW = [40, 160, 90];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const numbers = (m) => m.slice(1).map(Number);
const near = (a, b) => a.every((c, i) => Math.abs(c - b[i]) <= 2);

// The probe's "expect" answer: opaque sprite pixels with their colours, and transparent places.
async function expectations(probe) {
  probe.send("expect");
  const opaque = [];
  const clear = [];
  for (;;) {
    const m = await probe.next(/^(expect|clear|end)(.*)$/);
    if (m[1] === "end") return { opaque, clear };
    const v = m[2].trim().split(" ").map(Number);
    (m[1] === "expect" ? opaque : clear).push(v);
  }
}

function assertShows(shot, { opaque, clear }) {
  assert.ok(opaque.length > 100, `only ${opaque.length} opaque sprite pixels to look at`);
  assert.ok(clear.length > 20);
  const wrong = opaque.filter(([x, y, ...rgb]) => shot.at(x, y).some((c, i) => Math.abs(c - rgb[i]) > 2));
  assert.deepEqual(wrong.slice(0, 5).map(([x, y, ...rgb]) => ({ x, y, want: rgb, seen: shot.at(x, y) })), [],
    `${wrong.length} of ${opaque.length} sprite pixels differ on the screen`);
  const covered = clear.filter(([x, y]) => shot.at(x, y).some((c, i) => Math.abs(c - BELOW[i]) > 2));
  assert.deepEqual(covered.slice(0, 5).map(([x, y]) => ({ x, y, seen: shot.at(x, y) })), [],
    `${covered.length} of ${clear.length} transparent pixels do not show the window below`);
}

async function startProbe(desktop) {
  const probe = startLineProgram(WINE, PROBE, [], desktop.env);
  await probe.next(/^ready$/, 60000);
  // The jump row stops on its last frame: a still picture to compare.
  probe.send("hold jump left");
  await sleep(700);
  return probe;
}

describe("the pet window at 100 %", { skip }, () => {
  let desktop;
  let probe;

  before(async () => {
    desktop = await startDesktop({ prefix: join(WORK, "prefix-100"), home: join(WORK, "home"), wine: WINE });
    probe = await startProbe(desktop);
  });
  after(async () => {
    if (probe) {
      probe.send("quit");
      assert.equal(await probe.exited, 0, probe.err());
    }
    await desktop?.stop();
  });

  test("the screen shows the sprite's own pixels, and the window below wherever the cat is not", async () => {
    probe.send("move 300 200");
    assert.deepEqual(numbers(await probe.next(/^pos (\S+) (\S+) (\S+) (\S+)$/)), [300, 200, 200, 210]);
    await sleep(300);
    assertShows(desktop.screenshot(), await expectations(probe));
  });

  test("set_position moves the window; it reports its place back, as X has it", async () => {
    probe.send("move 520 410");
    assert.deepEqual(numbers(await probe.next(/^pos (\S+) (\S+) (\S+) (\S+)$/)), [520, 410, 200, 210]);
    await sleep(300);
    const g = desktop.geometry("RUVO");
    assert.deepEqual([g.x, g.y, g.width, g.height], [520, 410, 200, 210]);
    probe.send("where");
    assert.deepEqual(numbers(await probe.next(/^pos (\S+) (\S+) (\S+) (\S+)$/)), [520, 410, 200, 210]);
    assertShows(desktop.screenshot(), await expectations(probe));
  });

  test("hidden from capture, the screen shows what lies below the cat until it is back", async () => {
    const expected = await expectations(probe);
    probe.send("capture on");
    await probe.next(/^capture ok$/);
    // Once the call has returned, the screen is without the cat.
    const hidden = desktop.screenshot();
    const still = expected.opaque.filter(([x, y]) => !near(hidden.at(x, y), BELOW));
    assert.equal(still.length, 0, `${still.length} sprite pixels still on the screen`);
    probe.send("capture off");
    await probe.next(/^capture ok$/);
    await sleep(300);
    assertShows(desktop.screenshot(), expected);
  });

  test("a click beside the cat reaches the window below; a click on the cat activates it", async () => {
    probe.send("box");
    const [bx, by, bw, bh] = numbers(await probe.next(/^box (\S+) (\S+) (\S+) (\S+)$/));
    // Inside the pet window, left of the cat's box: transparent to clicks.
    const beside = [bx - 30, by + 20];
    let mark = probe.mark();
    await desktop.click(...beside);
    assert.deepEqual(numbers(await probe.next(/^below-click (\S+) (\S+)$/)), beside);
    assert.ok(!probe.since(mark).includes("activated"));

    mark = probe.mark();
    await desktop.click(bx + Math.round(bw / 2), by + Math.round(bh / 2));
    await probe.next(/^activated$/);
    await sleep(200);
    assert.deepEqual(probe.since(mark).filter((l) => l.startsWith("below-click")), []);

    // Back beside it: the window lets go of the pointer again.
    await desktop.click(...beside);
    assert.deepEqual(numbers(await probe.next(/^below-click (\S+) (\S+)$/)), beside);
  });

  test("the caption is drawn but passes clicks through", async () => {
    probe.send("caption Reading the screen");
    const [cx, cy, cw, ch] = numbers(await probe.next(/^capbox (\S+) (\S+) (\S+) (\S+)$/));
    await sleep(400);  // faded in
    const shot = desktop.screenshot();
    const inside = shot.at(cx + 4, cy + Math.round(ch / 2));
    assert.notDeepEqual(inside, BELOW, "no caption drawn");
    const target = [cx + Math.round(cw / 2), cy + Math.round(ch / 2)];
    const mark = probe.mark();
    await desktop.click(...target);
    assert.deepEqual(numbers(await probe.next(/^below-click (\S+) (\S+)$/)), target);
    assert.ok(!probe.since(mark).includes("activated"));
    probe.send("caption ");
  });

  test("the window is drawn again only when the look changes", async () => {
    const paints = async () => {
      probe.send("status");
      return Number((await probe.next(/^status \S+ \S+ \S+ (\S+)/))[1]);
    };
    // The jump row has stopped on its last frame and the caption has faded out: nothing
    // changes, nothing is drawn.
    await sleep(600);
    const still = await paints();
    await sleep(1000);
    assert.equal(await paints(), still);
    // The idle row plays at 6 frames a second.
    probe.send("hold idle left");
    await sleep(200);
    const start = await paints();
    await sleep(2000);
    const drawn = (await paints()) - start;
    assert.ok(drawn >= 9 && drawn <= 16, `${drawn} paints in 2 s of the idle row`);
    probe.send("hold jump left");
    await sleep(700);
  });

  test("reduced motion follows the system's animation setting as it changes", async () => {
    const reduced = async () => {
      probe.send("status");
      return (await probe.next(/^status \S+ \S+ \S+ \S+ (\S+) \S+$/))[1];
    };
    assert.equal(await reduced(), "0");
    try {
      probe.send("animations off");
      await probe.next(/^animations ok$/);
      await sleep(200);
      assert.equal(await reduced(), "1");
    } finally {
      probe.send("animations on");
      await probe.next(/^animations ok$/);
    }
    await sleep(200);
    assert.equal(await reduced(), "0");
  });

  test("the motion engine freezes the cat while the agent works and dodges the focused field", async () => {
    probe.send("move 80 500");
    await probe.next(/^pos /);
    probe.send("engine busy");
    await sleep(400);
    probe.send("where");
    const frozen = numbers(await probe.next(/^pos (\S+) (\S+) (\S+) (\S+)$/));
    await sleep(1200);
    probe.send("where");
    assert.deepEqual(numbers(await probe.next(/^pos (\S+) (\S+) (\S+) (\S+)$/)), frozen);
    probe.send("status");
    assert.equal((await probe.next(/^status \S+ \S+ (\S+)/))[1], "work");

    // A text field under the cat, near the screen's left edge: it hops away to the right,
    // where there is more room.
    const [x, , w] = frozen;
    probe.send(`field ${x} 0 ${w} ${desktop.height}`);
    probe.send("engine free");
    const seen = new Set();
    let moved = 0;
    const end = Date.now() + 1500;
    while (Date.now() < end) {
      probe.send("status");
      seen.add((await probe.next(/^status \S+ \S+ (\S+)/))[1]);
      probe.send("where");
      moved = numbers(await probe.next(/^pos (\S+) (\S+)/))[0] - x;
      await sleep(50);
    }
    assert.ok(seen.has("jump"), `no hop: ${[...seen]}`);
    assert.ok(moved > 100, `moved ${moved} px`);
  });
});

describe("the pet window at 150 %", { skip }, () => {
  let desktop;
  let probe;

  before(async () => {
    desktop = await startDesktop({ prefix: join(WORK, "prefix-150"), home: join(WORK, "home"), wine: WINE, dpi: 144 });
    probe = await startProbe(desktop);
  });
  after(async () => {
    if (probe) {
      probe.send("quit");
      assert.equal(await probe.exited, 0, probe.err());
    }
    await desktop?.stop();
  });

  test("the window is 1.5 times the logical size, placed in physical pixels, the sprite at 3x", async () => {
    probe.send("status");
    assert.equal((await probe.next(/^status (\S+)/))[1], "1.5");
    probe.send("move 200 100");
    assert.deepEqual(numbers(await probe.next(/^pos (\S+) (\S+) (\S+) (\S+)$/)), [300, 150, 300, 315]);
    await sleep(300);
    const g = desktop.geometry("RUVO");
    assert.deepEqual([g.x, g.y, g.width, g.height], [300, 150, 300, 315]);
    // Every screen pixel of each 3 x 3 block is the sprite pixel's colour: crisp.
    assertShows(desktop.screenshot(), await expectations(probe));
  });

  test("clicks beside the cat pass and on it activate, at their physical places", async () => {
    probe.send("box");
    const [bx, by, bw, bh] = numbers(await probe.next(/^box (\S+) (\S+) (\S+) (\S+)$/));
    assert.deepEqual([bw, bh], [210, 210]);
    await desktop.click(bx - 40, by + 30);
    assert.deepEqual(numbers(await probe.next(/^below-click (\S+) (\S+)$/)), [bx - 40, by + 30]);
    await desktop.click(bx + 100, by + 150);
    await probe.next(/^activated$/);
  });
});
