// The cat: a sprite animated frame by frame, the action caption, the sleep "zzz" and the
// idle speech bubble. Where the cat walks is decided by the back end; this view only turns
// the ticked state and facing into animation.
import idleSheet from "../sprites/idle.png";
import walkSheet from "../sprites/walk.png";
import runSheet from "../sprites/run.png";
import jumpSheet from "../sprites/jump.png";
import attackSheet from "../sprites/attack.png";
import idleLines from "./idle_lines.json";

const FRAME_H = 64;

export const ANIMATIONS = {
  idle: { sheet: idleSheet, frames: 8, width: 80, fps: 6, loop: true },
  walk: { sheet: walkSheet, frames: 12, width: 80, fps: 12, loop: true },
  run: { sheet: runSheet, frames: 8, width: 80, fps: 14, loop: true },
  jump: { sheet: jumpSheet, frames: 3, width: 80, fps: 8, loop: false },
  attack: { sheet: attackSheet, frames: 8, width: 80, fps: 15, loop: false },
  sleep: { sheet: idleSheet, frames: 8, width: 80, fps: 3, loop: true },
};

const STATES = ["idle", "walk", "run", "sleep", "jump", "pounce", "think", "work", "happy", "drag"];

const STATE_ANIMATION = {
  walk: "walk",
  run: "run",
  jump: "jump",
  happy: "jump",
  pounce: "attack",
  sleep: "sleep",
};

// The 25 idle lines, in order (the index matters for the no-repeat rule); the desktop
// window's own cat says the same ones from the same file.
export const IDLE_LINES = idleLines;

export const BUBBLE_MIN_DELAY_MS = 16000;
export const BUBBLE_SPREAD_MS = 16000;
export const BUBBLE_SHOW_MS = 7000;
export const MAX_STEP_MS = 200;

// The sleep overlay: each letter drifts up and to the right on a 3 s loop, fading in over
// the first 40 % and out over the rest; the letters start 0, 0.55 and 1.1 s apart. Drawn
// from the frame loop ZZZ_FPS times a second: as a CSS animation the engine recomposited
// the window on every display refresh, which cost more than the rest of the page together.
export const ZZZ_LOOP_MS = 3000;
export const ZZZ_DELAYS_MS = [0, 550, 1100];
export const ZZZ_FPS = 10;

// CSS's ease-in-out, cubic-bezier(.42, 0, .58, 1): x(u) solved for u by bisection.
function easeInOut(x) {
  const bez = (u, a, b) => 3 * a * u * (1 - u) ** 2 + 3 * b * u * u * (1 - u) + u ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bez((lo + hi) / 2, 0, 1);
}

// One letter `ms` after its own start: null before it starts (it keeps its hidden style).
export function zzzLook(ms) {
  if (ms < 0) return null;
  const p = (ms % ZZZ_LOOP_MS) / ZZZ_LOOP_MS;
  const move = easeInOut(p);
  const opacity = p <= 0.4 ? easeInOut(p / 0.4) : 1 - easeInOut((p - 0.4) / 0.6);
  return { opacity, x: 8 * move, y: 4 - 20 * move };
}

export function normalizeState(state) {
  return STATES.includes(state) ? state : "idle";
}

export function animationFor(state) {
  return STATE_ANIMATION[normalizeState(state)] ?? "idle";
}

function el(tag, className, attrs = {}) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

export class PetView {
  constructor(container) {
    this.state = "idle";
    this.facing = "right";
    this.animName = null;
    this.anim = null;
    this.frame = 0;
    this.acc = 0;
    this.lastTs = 0;
    this.raf = 0;
    this.onClick = null;
    this.chatOpen = false;
    this.bubbleTimer = 0;
    this.hideTimer = 0;
    this.lastLineIndex = -1;

    const root = el("div", "ruvo-pet cat-pet state-idle facing-right", {
      role: "button",
      tabindex: "0",
      "aria-label": "RUVO the cat — click to chat",
    });
    this.root = root;
    root.append(el("div", "cat-shadow", { "aria-hidden": "true" }));
    this.wrap = el("div", "cat-wrap");
    this.frameEl = el("div", "cat-frame");
    this.wrap.append(this.frameEl);
    root.append(this.wrap);
    const zzz = el("div", "cat-zzz", { "aria-hidden": "true" });
    this.zzzLetters = [];
    for (let i = 0; i < 3; i++) {
      const z = el("span");
      z.textContent = "z";
      zzz.append(z);
      this.zzzLetters.push(z);
    }
    root.append(zzz);
    this.sleepSince = null; // refresh time the overlay's loop started at
    this.zzzFrame = -1;
    this.reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)") ?? null;
    this.actionEl = el("div", "ruvo-action-line");
    root.append(this.actionEl);
    this.speechEl = el("div", "cat-speech", { "aria-hidden": "true" });
    root.append(this.speechEl);
    container.append(root);

    // Preload each distinct sheet once so a state change never waits on a decode.
    this.images = [...new Set(Object.values(ANIMATIONS).map((a) => a.sheet))].map((src) => {
      const img = new Image();
      img.src = src;
      return img;
    });

    this.selectAnimation("idle");

    root.addEventListener("click", () => this.onClick?.());
    root.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        this.onClick?.();
      }
    });

    this.loop = (t) => this.step(t);
    this.raf = requestAnimationFrame(this.loop);
    this.scheduleBubble();
  }

  setClickHandler(handler) {
    this.onClick = handler;
  }

  applyTick(tick) {
    if (!tick) return;
    this.setState(tick.state);
    if (tick.facing !== undefined) this.setFacing(tick.facing);
  }

  setState(state) {
    const next = normalizeState(state);
    if (next !== this.state) {
      this.root.classList.replace(`state-${this.state}`, `state-${next}`);
      this.state = next;
    }
    const anim = animationFor(next);
    if (anim !== this.animName) this.selectAnimation(anim);
    if (!this.canSpeak()) this.hideBubble();
  }

  getState() {
    return this.state;
  }

  setFacing(facing) {
    if (facing === this.facing) return;
    this.root.classList.remove(`facing-${this.facing}`);
    this.root.classList.add(`facing-${facing}`);
    this.facing = facing;
    this.applyMirror();
  }

  setActionText(text) {
    const t = text ?? "";
    this.actionEl.textContent = t;
    this.root.classList.toggle("has-action", t.trim() !== "");
  }

  setChatOpen(open) {
    this.chatOpen = !!open;
    if (this.chatOpen) this.hideBubble();
  }

  canSpeak() {
    return (this.state === "idle" || this.state === "sleep") && !this.chatOpen;
  }

  destroy() {
    cancelAnimationFrame(this.raf);
    this.raf = 0;
    this.loop = () => {};
    clearTimeout(this.bubbleTimer);
    clearTimeout(this.hideTimer);
    this.root.remove();
  }

  selectAnimation(name) {
    const anim = ANIMATIONS[name];
    this.animName = name;
    this.anim = anim;
    this.frame = 0;
    this.acc = 0;
    const s = this.frameEl.style;
    s.width = `${anim.width}px`;
    s.height = `${FRAME_H}px`;
    s.backgroundImage = `url("${anim.sheet}")`;
    s.backgroundSize = `${anim.frames * anim.width}px ${FRAME_H}px`;
    s.backgroundPosition = "0px 0px";
    this.applyMirror();
  }

  // The sheets face left; anything but "left" is drawn mirrored.
  applyMirror() {
    this.frameEl.style.transform = this.facing === "left" ? "scaleX(1)" : "scaleX(-1)";
  }

  // Advances the frame clock by one display refresh at time t (ms).
  step(t) {
    if (this.lastTs === 0) this.lastTs = t;
    const elapsed = Math.min(MAX_STEP_MS, t - this.lastTs);
    this.lastTs = t;
    const anim = this.anim;
    const period = 1000 / anim.fps;
    this.acc += elapsed;
    while (this.acc >= period) {
      this.acc -= period;
      if (anim.loop) this.frame = (this.frame + 1) % anim.frames;
      else if (this.frame < anim.frames - 1) this.frame += 1;
    }
    this.frameEl.style.backgroundPosition = `${-this.frame * anim.width}px 0px`;
    this.drawZzz(t);
    this.raf = requestAnimationFrame(this.loop);
  }

  // The overlay shows while the state is "sleep"; its loop starts again each time it does.
  drawZzz(t) {
    if (this.state !== "sleep") {
      this.sleepSince = null;
      return;
    }
    if (this.sleepSince === null) {
      this.sleepSince = t;
      this.zzzFrame = -1;
    }
    const period = 1000 / ZZZ_FPS;
    const frame = Math.floor((t - this.sleepSince) / period);
    if (frame === this.zzzFrame) return;
    this.zzzFrame = frame;
    const still = this.reducedMotion?.matches ?? false;
    this.zzzLetters.forEach((z, i) => {
      const look = still ? null : zzzLook(frame * period - ZZZ_DELAYS_MS[i]);
      // Without a look the style sheet's own values hold: hidden, or still when the user
      // prefers reduced motion.
      z.style.opacity = look ? look.opacity.toFixed(3) : "";
      z.style.transform = look ? `translate(${look.x.toFixed(2)}px, ${look.y.toFixed(2)}px)` : "";
    });
  }

  scheduleBubble() {
    clearTimeout(this.bubbleTimer);
    this.bubbleTimer = setTimeout(() => this.bubbleAttempt(), BUBBLE_MIN_DELAY_MS + Math.random() * BUBBLE_SPREAD_MS);
  }

  bubbleAttempt() {
    if (this.canSpeak()) this.showBubble();
    this.scheduleBubble();
  }

  showBubble(r = Math.random()) {
    let i = Math.floor(r * IDLE_LINES.length);
    if (i === this.lastLineIndex) i = (i + 1) % IDLE_LINES.length;
    this.lastLineIndex = i;
    this.speechEl.textContent = IDLE_LINES[i];
    this.speechEl.classList.add("show");
    clearTimeout(this.hideTimer);
    this.hideTimer = setTimeout(() => this.speechEl.classList.remove("show"), BUBBLE_SHOW_MS);
  }

  hideBubble() {
    clearTimeout(this.hideTimer);
    this.speechEl.classList.remove("show");
  }
}
