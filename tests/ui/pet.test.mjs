// The cat view: states to animations, the frame clock, the speech bubble and the caption.
// Runs against the fake back end so no preview ticks move the cat behind the test's back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, launchBrowser, openPage, startFakeBackend } from "./support.mjs";

describe("pet view", { skip: chromiumMissing }, () => {
  let browser;
  let backend;
  let page;
  before(async () => {
    browser = await launchBrowser();
    backend = await startFakeBackend();
    ({ page } = await openPage(browser.context, backend.url));
    await page.waitForSelector(".ruvo-pet");
    // drive the frame clock by hand
    await page.evaluate(() => {
      const pet = window.ruvo.pet;
      cancelAnimationFrame(pet.raf);
      pet.loop = () => {};
    });
  });
  after(async () => {
    await page?.close();
    await backend?.close();
    await browser?.close();
  });

  const pet = (fn, arg) => page.evaluate(fn, arg);

  test("the element tree and its accessible names", async () => {
    const root = page.locator(".ruvo-pet");
    assert.equal(await root.getAttribute("role"), "button");
    assert.equal(await root.getAttribute("tabindex"), "0");
    assert.equal(await root.getAttribute("aria-label"), "RUVO the cat — click to chat");
    assert.deepEqual(await page.locator(".cat-zzz span").allTextContents(), ["z", "z", "z"]);
    assert.equal(await page.locator(".cat-wrap > .cat-frame").count(), 1);
    // the pet stands after the panel in the stage
    assert.equal(await page.locator(".ruvo-stage > :last-child").getAttribute("class"), await root.getAttribute("class"));
    const box = await root.boundingBox();
    assert.equal(Math.round(box.width), 140);
    assert.equal(Math.round(box.height), 140);
  });

  test("each state selects its animation; unknown states count as idle", async () => {
    const cases = [
      ["walk", "walk", 960, 80],
      ["run", "run", 640, 80],
      ["jump", "jump", 240, 80],
      ["happy", "jump", 240, 80],
      ["pounce", "attack", 640, 80],
      ["sleep", "sleep", 640, 80],
      ["think", "idle", 640, 80],
      ["work", "idle", 640, 80],
      ["drag", "idle", 640, 80],
      ["dancing", "idle", 640, 80],
    ];
    for (const [state, anim, sheetWidth, frameWidth] of cases) {
      const got = await pet((s) => {
        const p = window.ruvo.pet;
        p.setState("walk");
        p.setState("idle");
        p.setState(s);
        const st = p.frameEl.style;
        return { anim: p.animName, state: p.getState(), cls: p.root.className, size: st.backgroundSize, width: st.width, height: st.height };
      }, state);
      const expectState = state === "dancing" ? "idle" : state;
      assert.equal(got.anim, anim, state);
      assert.equal(got.state, expectState, state);
      assert.match(got.cls, new RegExp(`\\bstate-${expectState}\\b`), state);
      assert.equal(got.cls.split(" ").filter((c) => c.startsWith("state-")).length, 1, state);
      assert.equal(got.size, `${sheetWidth}px 64px`, state);
      assert.equal(got.width, `${frameWidth}px`, state);
      assert.equal(got.height, "64px", state);
    }
  });

  test("non-looping jump holds its last frame; re-entering replays; a repeated state keeps running", async () => {
    const r = await pet(() => {
      const p = window.ruvo.pet;
      p.setState("idle");
      p.setState("happy");
      p.lastTs = 0;
      for (let t = 1000; t <= 4000; t += 16) p.step(t);
      const held = [p.frame, p.frameEl.style.backgroundPosition];
      p.setState("walk");
      for (let t = 4016; t <= 4300; t += 16) p.step(t);
      const walking = p.frame;
      p.setState("walk");
      const afterRepeat = p.frame;
      p.setState("jump");
      return { held, walking, afterRepeat, replay: p.frame };
    });
    assert.deepEqual(r.held, [2, "-160px 0px"]);
    assert.ok(r.walking > 0);
    assert.equal(r.afterRepeat, r.walking);
    assert.equal(r.replay, 0);
  });

  test("sleep overlay: each letter drifts and fades on a 3 s loop that every sleep restarts", async () => {
    const r = await pet(() => {
      const p = window.ruvo.pet;
      const [z1, , z3] = document.querySelectorAll(".cat-zzz span");
      const look = (z) => [z.style.opacity, z.style.transform];
      const out = {};
      p.setState("idle");
      p.step(500);
      p.setState("sleep");
      p.step(1000); // the loop starts at this refresh
      out.start = [look(z1), look(z3)];
      p.step(2200); // 40 %: fully shown
      out.peak = look(z1)[0];
      p.step(2500); // 50 %: halfway along its way
      out.half = look(z1)[1];
      p.step(3100); // 70 %: halfway faded out
      out.fading = look(z1)[0];
      out.third = look(z3); // started 1.1 s after the first
      p.step(4000); // the loop wraps
      out.wrapped = look(z1);
      p.setState("idle");
      p.step(4500);
      p.setState("sleep");
      p.step(4700); // asleep again: from the start
      out.again = look(z1);
      return out;
    });
    assert.deepEqual(r.start, [["0", "translate(0px, 4px)"], ["", ""]]);
    assert.equal(r.peak, "1");
    assert.equal(r.half, "translate(4px, -6px)");
    assert.equal(r.fading, "0.5");
    assert.notDeepEqual(r.third, ["", ""]);
    assert.deepEqual(r.wrapped, ["0", "translate(0px, 4px)"]);
    assert.deepEqual(r.again, ["0", "translate(0px, 4px)"]);
  });

  test("sleep overlay: redrawn ten times a second, not on every display refresh", async () => {
    const changes = await pet(() => {
      const p = window.ruvo.pet;
      const letters = [...document.querySelectorAll(".cat-zzz span")];
      p.setState("idle");
      p.step(10000);
      p.setState("sleep");
      let last = "";
      let n = 0;
      for (let i = 0; i <= 60; i++) {
        p.step(10000 + (i * 1000) / 60); // one second of 60 Hz refreshes
        const now = letters.map((z) => z.style.cssText).join("|");
        if (now !== last) n += 1;
        last = now;
      }
      return n;
    });
    assert.ok(changes >= 9 && changes <= 11, `${changes} redraws`);
  });

  test("sleep overlay: the letters stand still at 0.7 when the user prefers reduced motion", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    try {
      const r = await pet(() => {
        const p = window.ruvo.pet;
        p.setState("idle");
        p.step(20000);
        p.setState("sleep");
        p.step(20000);
        p.step(21500);
        return [...document.querySelectorAll(".cat-zzz span")].map((z) => [z.style.cssText, getComputedStyle(z).opacity]);
      });
      assert.deepEqual(r, [
        ["", "0.7"],
        ["", "0.7"],
        ["", "0.7"],
      ]);
    } finally {
      await page.emulateMedia({ reducedMotion: "no-preference" });
    }
  });

  test("after a long pause one refresh advances at most 200 ms of frames", async () => {
    const r = await pet(() => {
      const p = window.ruvo.pet;
      p.setState("idle");
      p.setState("run"); // 14 fps: 200 ms holds 2 frames
      p.lastTs = 0;
      p.step(5000);
      p.step(15000);
      return p.frame;
    });
    assert.equal(r, 2);
  });

  test("facing: left shows the sheet as drawn, anything else mirrored", async () => {
    for (const [facing, transform] of [
      ["left", "scaleX(1)"],
      ["right", "scaleX(-1)"],
      ["sideways", "scaleX(-1)"],
    ]) {
      const got = await pet((f) => {
        window.ruvo.pet.applyTick({ state: "idle", facing: f, petX: 0, petY: 0, cursorX: 0, cursorY: 0 });
        return [window.ruvo.pet.frameEl.style.transform, window.ruvo.pet.root.classList.contains(`facing-${f}`)];
      }, facing);
      assert.deepEqual(got, [transform, true], facing);
    }
  });

  test("bubble: a repeated line moves to the next, wrapping after the last; busy or open chat hides it", async () => {
    const r = await pet(() => {
      const p = window.ruvo.pet;
      const out = {};
      p.setChatOpen(false);
      p.setState("sleep");
      out.sleepCanSpeak = p.canSpeak();
      p.lastLineIndex = 24;
      p.showBubble(24.5 / 25);
      out.wrapped = [p.lastLineIndex, p.speechEl.textContent, p.speechEl.classList.contains("show")];
      p.showBubble(0.01);
      out.repeat = [p.lastLineIndex, p.speechEl.textContent];
      p.setState("work");
      out.hiddenByWork = !p.speechEl.classList.contains("show");
      out.workCanSpeak = p.canSpeak();
      p.setState("idle");
      p.showBubble(0.5);
      p.setChatOpen(true);
      out.hiddenByChat = !p.speechEl.classList.contains("show");
      p.setChatOpen(false);
      return out;
    });
    assert.equal(r.sleepCanSpeak, true);
    assert.deepEqual(r.wrapped, [0, "just vibing 🐾", true]);
    assert.deepEqual(r.repeat, [1, "psst… need anything?"]);
    assert.equal(r.hiddenByWork, true);
    assert.equal(r.workCanSpeak, false);
    assert.equal(r.hiddenByChat, true);
  });

  test("the caption and the widest bubbles lie wholly inside the 200 x 210 window", async () => {
    await page.setViewportSize({ width: 200, height: 210 });
    const inside = (r) => r.x >= 0 && r.y >= 0 && r.x + r.width <= 200 && r.y + r.height <= 210;
    for (let i = 0; i < 25; i++) {
      const r = await pet((i) => {
        const p = window.ruvo.pet;
        p.setChatOpen(false);
        p.setState("idle");
        p.setActionText("checking the weather forecast for tomorrow in three cities");
        // the transitions' end state
        const speech = p.speechEl;
        speech.style.transition = "none";
        p.actionEl.style.transition = "none";
        p.lastLineIndex = -1;
        p.showBubble((i + 0.5) / 25);
        const box = (e) => {
          const b = e.getBoundingClientRect();
          return { x: b.x, y: b.y, width: b.width, height: b.height };
        };
        const tail = getComputedStyle(speech, "::after");
        const cat = box(p.root);
        return { text: speech.textContent, speech: box(speech), caption: box(p.actionEl), cat, tailLeft: parseFloat(tail.left) };
      }, i);
      assert.ok(inside(r.speech), `bubble "${r.text}" leaves the window: ${JSON.stringify(r.speech)}`);
      assert.ok(inside(r.caption), `caption leaves the window: ${JSON.stringify(r.caption)}`);
      // the tail (placed inside the 1 px border) still points at the middle of the cat
      assert.ok(Math.abs(r.speech.x + 1 + r.tailLeft - (r.cat.x + r.cat.width / 2)) <= 1, `${r.text}: tail off the cat ${JSON.stringify(r)}`);
    }
  });
});
