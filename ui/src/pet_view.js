// The cat: a sprite animated frame by frame, the action caption, the sleep "zzz" and the
// idle speech bubble. Where the cat walks is decided by the back end; this view only turns
// the ticked state and facing into animation.
import idleSheet from "../sprites/idle.png";
import walkSheet from "../sprites/walk.png";
import runSheet from "../sprites/run.png";
import jumpSheet from "../sprites/jump.png";
import attackSheet from "../sprites/attack.png";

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

export const IDLE_LINES = [
  "just vibing 🐾",
  "psst… need anything?",
  "I organized your chaos while you blinked",
  "meow-tivation: you got this",
  "I never forget a task 🐾",
  "click me, I don't bite",
  "taking a cat nap 😴",
  "your to-do list fears me",
  "still purr-fectly on standby",
  "found 3 things you forgot 👀",
  "boop me anytime",
  "I've got 9 lives of patience",
  "coffee break? I'll watch the tabs",
  "you + me = unstoppable",
  "stretching my little paws",
  "no task too small, no nap too long",
  "I believe in you (mostly)",
  "keeping your secrets safe 🐾",
  "want me to tidy something up?",
  "professional lap-warmer, off duty",
  "hydrate! I'm watching 💧",
  "the inbox won't know what hit it",
  "one meow away from helping",
  "guarding your workspace 🛡️",
  "feeling extra helpful today",
];

export const BUBBLE_MIN_DELAY_MS = 16000;
export const BUBBLE_SPREAD_MS = 16000;
export const BUBBLE_SHOW_MS = 7000;
export const MAX_STEP_MS = 200;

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
    for (let i = 0; i < 3; i++) {
      const z = el("span");
      z.textContent = "z";
      zzz.append(z);
    }
    root.append(zzz);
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
    this.raf = requestAnimationFrame(this.loop);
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
