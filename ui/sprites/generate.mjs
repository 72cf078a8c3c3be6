// Draws the cat's sprite sheets (80×64 frames, facing left) and writes them as PNG files
// next to this script. Run with `node sprites/generate.mjs [outDir] [--preview file]`.
// The art is built from a few shapes per pose (body, head, legs, tail) so that the legs and
// tail really move between frames; a one-pixel outline is added around the silhouette last.
import { writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const FW = 80;
const FH = 64;
const GROUND = 61; // lowest row a paw touches

const PALETTE = {
  line: [59, 36, 24, 255],
  fur: [242, 155, 56, 255],
  furDark: [214, 116, 40, 255],
  furFar: [196, 104, 36, 255],
  furLight: [249, 190, 104, 255],
  white: [255, 247, 236, 255],
  whiteShade: [232, 216, 200, 255],
  pink: [243, 160, 166, 255],
  nose: [226, 104, 118, 255],
  eye: [40, 28, 22, 255],
  glint: [255, 255, 255, 255],
  slash: [255, 255, 255, 255],
  slashMid: [196, 234, 255, 255],
  slashEdge: [120, 196, 255, 255],
};

// ---------------------------------------------------------------- raster helpers

class Frame {
  constructor() {
    this.px = new Array(FW * FH).fill(null);
  }
  set(x, y, c) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= FW || y >= FH) return;
    this.px[y * FW + x] = c;
  }
  get(x, y) {
    if (x < 0 || y < 0 || x >= FW || y >= FH) return null;
    return this.px[y * FW + x];
  }
  // Rotated ellipse; `only` limits painting to pixels that already hold that colour.
  ellipse(cx, cy, rx, ry, c, angle = 0, only = null) {
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const r = Math.max(rx, ry) + 1;
    for (let y = Math.floor(cy - r); y <= Math.ceil(cy + r); y++) {
      for (let x = Math.floor(cx - r); x <= Math.ceil(cx + r); x++) {
        const dx = x + 0.5 - cx;
        const dy = y + 0.5 - cy;
        const u = dx * cos + dy * sin;
        const v = -dx * sin + dy * cos;
        if ((u * u) / (rx * rx) + (v * v) / (ry * ry) <= 1) {
          if (only && this.get(x, y) !== only) continue;
          this.set(x, y, c);
        }
      }
    }
  }
  circle(cx, cy, r, c, only = null) {
    this.ellipse(cx, cy, r, r, c, 0, only);
  }
  // Thick segment drawn as a row of discs.
  stroke(x0, y0, x1, y1, r, c) {
    const n = Math.max(1, Math.ceil(Math.hypot(x1 - x0, y1 - y0) * 2));
    for (let i = 0; i <= n; i++) {
      const t = i / n;
      this.circle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, r, c);
    }
  }
  triangle(ax, ay, bx, by, cx, cy, c) {
    const minX = Math.floor(Math.min(ax, bx, cx));
    const maxX = Math.ceil(Math.max(ax, bx, cx));
    const minY = Math.floor(Math.min(ay, by, cy));
    const maxY = Math.ceil(Math.max(ay, by, cy));
    const area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    for (let y = minY; y <= maxY; y++) {
      for (let x = minX; x <= maxX; x++) {
        const px = x + 0.5;
        const py = y + 0.5;
        const w0 = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
        const w1 = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
        const w2 = 1 - w0 - w1;
        if (w0 >= -0.02 && w1 >= -0.02 && w2 >= -0.02) this.set(x, y, c);
      }
    }
  }
  // Dark outline on every empty pixel that touches the silhouette (4-neighbourhood).
  outline() {
    const add = [];
    for (let y = 0; y < FH; y++) {
      for (let x = 0; x < FW; x++) {
        if (this.get(x, y)) continue;
        const touch = [this.get(x - 1, y), this.get(x + 1, y), this.get(x, y - 1), this.get(x, y + 1)].some(
          (c) => c && c !== PALETTE.line && !c.fx,
        );
        if (touch) add.push([x, y]);
      }
    }
    for (const [x, y] of add) this.set(x, y, PALETTE.line);
  }
}

// ---------------------------------------------------------------- cat parts

function bezier(p0, p1, p2, t) {
  const a = (1 - t) * (1 - t);
  const b = 2 * (1 - t) * t;
  const c = t * t;
  return [a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]];
}

function drawTail(f, tail) {
  const { base, ctrl, tip } = tail;
  const n = 16;
  for (let i = 0; i <= n; i++) {
    const t = i / n;
    const [x, y] = bezier(base, ctrl, tip, t);
    const r = 3.1 - t * 1.0;
    const band = i >= n - 2 ? PALETTE.white : Math.floor(i / 3) % 2 === 1 ? PALETTE.furDark : PALETTE.fur;
    f.circle(x, y, r, band);
  }
}

// A leg from hip to paw through a knee; the paw is white.
function drawLeg(f, leg, far) {
  const fur = far ? PALETTE.furFar : PALETTE.fur;
  const paw = far ? PALETTE.whiteShade : PALETTE.white;
  const { hip, knee, foot } = leg;
  f.stroke(hip[0], hip[1], knee[0], knee[1], 2.6, fur);
  f.stroke(knee[0], knee[1], foot[0], foot[1], 2.1, fur);
  f.ellipse(foot[0] - 0.5, foot[1] - 0.6, 2.6, 1.7, paw);
}

function drawBody(f, b) {
  const { x, y, rx, ry, angle = 0 } = b;
  f.ellipse(x, y, rx, ry, PALETTE.fur, angle);
  // back highlight, belly, stripes
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const at = (u, v) => [x + u * cos - v * sin, y + u * sin + v * cos];
  const [hx, hy] = at(0, -ry * 0.55);
  f.ellipse(hx, hy, rx * 0.75, ry * 0.3, PALETTE.furLight, angle, PALETTE.fur);
  const [bx, by] = at(-rx * 0.15, ry * 0.62);
  f.ellipse(bx, by, rx * 0.7, ry * 0.42, PALETTE.white, angle, PALETTE.fur);
  for (const u of [-0.25, 0.1, 0.42, 0.7]) {
    const [sx, sy] = at(rx * u, -ry * 0.62);
    const [ex, ey] = at(rx * u + 1.5, -ry * 0.05);
    f.stroke(sx, sy, ex, ey, 0.7, PALETTE.furDark);
  }
}

function drawHead(f, h) {
  const { x, y, ears = 0, eyes = "open", mouth = false } = h;
  // ears: ears > 0 flattens them backwards (alert/attack), < 0 perks them up
  const lift = -ears * 3;
  f.triangle(x - 10, y - 4, x - 9 + ears * 2, y - 15 - lift, x - 2, y - 8, PALETTE.fur);
  f.triangle(x + 2, y - 8, x + 8 + ears * 3, y - 15 - lift + ears, x + 10, y - 3, PALETTE.fur);
  f.triangle(x - 8, y - 5, x - 8 + ears * 2, y - 12 - lift, x - 4, y - 8, PALETTE.pink);
  f.triangle(x + 4, y - 8, x + 7 + ears * 3, y - 12 - lift + ears, x + 8, y - 4, PALETTE.pink);
  // skull and cheeks
  f.ellipse(x, y, 10.5, 8.8, PALETTE.fur);
  f.ellipse(x, y + 2.5, 11.5, 6.2, PALETTE.fur);
  // forehead stripes
  f.stroke(x - 1, y - 8, x - 1, y - 5, 0.6, PALETTE.furDark);
  f.stroke(x - 4, y - 7.5, x - 3.5, y - 5.5, 0.5, PALETTE.furDark);
  f.stroke(x + 2, y - 7.5, x + 1.5, y - 5.5, 0.5, PALETTE.furDark);
  // cheek tufts
  f.stroke(x + 9, y + 2, x + 11, y + 2, 0.5, PALETTE.furDark);
  f.stroke(x - 11, y + 2, x - 9, y + 2, 0.5, PALETTE.furDark);
  // white muzzle and chin
  f.ellipse(x - 1.5, y + 4.2, 6, 3.6, PALETTE.white);
  // eyes
  const ex = [x - 6, x + 2];
  for (const e of ex) {
    if (eyes === "open") {
      f.set(e, y - 1, PALETTE.eye);
      f.set(e + 1, y - 1, PALETTE.eye);
      f.set(e, y, PALETTE.eye);
      f.set(e + 1, y, PALETTE.eye);
      f.set(e, y + 1, PALETTE.eye);
      f.set(e + 1, y + 1, PALETTE.eye);
      f.set(e, y - 1, PALETTE.glint);
    } else if (eyes === "happy") {
      f.set(e - 1, y + 1, PALETTE.eye);
      f.set(e, y, PALETTE.eye);
      f.set(e + 1, y, PALETTE.eye);
      f.set(e + 2, y + 1, PALETTE.eye);
    } else if (eyes === "fierce") {
      f.set(e, y, PALETTE.eye);
      f.set(e + 1, y, PALETTE.eye);
      f.set(e, y + 1, PALETTE.eye);
      f.set(e + 1, y + 1, PALETTE.eye);
      f.set(e === ex[0] ? e + 1 : e, y - 1, PALETTE.eye);
    } else {
      // closed: a soft line
      f.set(e - 1, y + 1, PALETTE.eye);
      f.set(e, y + 1, PALETTE.eye);
      f.set(e + 1, y + 1, PALETTE.eye);
    }
  }
  // nose and mouth
  f.set(x - 2, y + 2, PALETTE.nose);
  f.set(x - 1, y + 2, PALETTE.nose);
  f.set(x - 1.5, y + 3, PALETTE.eye);
  if (mouth) {
    f.set(x - 2, y + 4, PALETTE.eye);
    f.set(x - 1, y + 4, PALETTE.eye);
    f.set(x - 2, y + 5, PALETTE.nose);
    f.set(x - 1, y + 5, PALETTE.nose);
  } else {
    f.set(x - 3, y + 4, PALETTE.eye);
    f.set(x, y + 4, PALETTE.eye);
  }
}

// Standing cat: legs are [farFront, farBack, nearFront, nearBack]; each {hip, knee, foot}.
function drawStanding(f, p) {
  drawLeg(f, p.legs[0], true);
  drawLeg(f, p.legs[1], true);
  drawTail(f, p.tail);
  drawBody(f, p.body);
  // white chest under the head
  f.ellipse(p.head.x + 5, p.head.y + 9, 5, 5, PALETTE.white);
  drawLeg(f, p.legs[2], false);
  drawLeg(f, p.legs[3], false);
  drawHead(f, p.head);
  if (p.fx) p.fx(f);
  f.outline();
}

// Leg helper: a leg whose paw sits at foot, bending at a knee offset along x.
function leg(hip, foot, bend) {
  const knee = [(hip[0] + foot[0]) / 2 + bend, (hip[1] + foot[1]) / 2];
  return { hip, knee, foot };
}

// ---------------------------------------------------------------- animations

// Sitting idle loop: breathing, tail flicks and a blink near the end.
function idleFrame(i) {
  const f = new Frame();
  const t = (i / 8) * Math.PI * 2;
  const breathe = i % 4 < 2 ? 0 : 0.6;
  // tail curls along the ground behind, its tip flicking
  drawTail(f, {
    base: [52, 57],
    ctrl: [68, 60],
    tip: [69 + Math.sin(t) * 2, 47 + Math.cos(t) * 2.5],
  });
  // haunch and back
  f.ellipse(48, 52, 12.5, 9.5 + breathe * 0.3, PALETTE.fur);
  f.ellipse(48, 47, 9, 3, PALETTE.furLight, 0, PALETTE.fur);
  f.stroke(52, 45, 54, 50, 0.7, PALETTE.furDark);
  f.stroke(47, 44, 48, 49, 0.7, PALETTE.furDark);
  // far front leg, then chest
  drawLeg(f, leg([34, 48], [35, GROUND], 0), true);
  f.ellipse(38, 44 - breathe, 8.5, 12, PALETTE.fur, 0.25);
  f.ellipse(34, 47 - breathe, 5, 8, PALETTE.white, 0.2);
  // hind paw tucked in front of the haunch
  f.ellipse(45, GROUND - 0.5, 4.5, 2, PALETTE.white);
  drawLeg(f, leg([39, 50], [39, GROUND], 0), false);
  const blink = i === 6 ? "closed" : "open";
  drawHead(f, { x: 33, y: 29 - breathe, eyes: blink, ears: i === 3 ? -0.4 : 0 });
  f.outline();
  return f;
}

function walkFrame(i) {
  const f = new Frame();
  const p = (i / 12) * Math.PI * 2;
  const bob = Math.round(Math.max(0, Math.sin(2 * p)) * 1);
  const bodyY = 43 + bob;
  const phases = [Math.PI * 1.5, Math.PI, Math.PI * 0.5, 0]; // farFront, farBack, nearFront, nearBack
  const hips = [
    [31, bodyY + 4],
    [55, bodyY + 3],
    [28, bodyY + 5],
    [52, bodyY + 4],
  ];
  const legs = hips.map((hip, k) => {
    const ph = p + phases[k];
    const stride = 4.5;
    const fx = hip[0] - stride * Math.cos(ph);
    const lift = Math.sin(ph) < 0 ? -Math.sin(ph) * 3.2 : 0;
    const front = k % 2 === 0;
    return leg(hip, [fx, GROUND - lift], (front ? 1.2 : -1.6) * (1 + lift * 0.3));
  });
  drawStanding(f, {
    legs,
    body: { x: 42, y: bodyY, rx: 17, ry: 8.5 },
    head: { x: 23, y: 31 + bob, eyes: i === 9 ? "closed" : "open" },
    tail: { base: [57, bodyY - 3], ctrl: [66, bodyY - 8], tip: [67 + Math.sin(p) * 3, bodyY - 22 + Math.cos(p)] },
  });
  return f;
}

function runFrame(i) {
  const f = new Frame();
  const p = (i / 8) * Math.PI * 2;
  // gallop: the body rises while the legs spread and dips while they gather under it
  const spread = Math.cos(p);
  const rise = Math.round(Math.max(0, spread) * 3);
  const bodyY = 43 - rise;
  const stretch = 18.5 + spread * 1.5;
  const frontReach = spread * 8;
  const backReach = spread * 8;
  const air = Math.max(0, spread) * 4;
  const legs = [
    leg([31, bodyY + 3], [30 - frontReach - 1, GROUND - air - 1], 1.5),
    leg([55, bodyY + 3], [57 + backReach + 1, GROUND - air * 0.6 - 1], -2),
    leg([28, bodyY + 4], [27 - frontReach, GROUND - air], 1.5),
    leg([52, bodyY + 4], [55 + backReach, GROUND - air * 0.6], -2),
  ];
  drawStanding(f, {
    legs,
    body: { x: 42, y: bodyY, rx: stretch, ry: 7.6 - spread * 0.4, angle: spread * 0.05 },
    head: { x: 22 - spread, y: 34 - rise, ears: 0.6 },
    tail: { base: [58, bodyY - 2], ctrl: [68, bodyY - 5 + Math.sin(p) * 3], tip: [77, bodyY - 9 + Math.sin(p + 1) * 4] },
  });
  return f;
}

function jumpFrame(i) {
  const f = new Frame();
  if (i === 0) {
    // crouch, ready to spring
    drawStanding(f, {
      legs: [
        leg([32, 51], [27, GROUND], 3),
        leg([54, 50], [55, GROUND], -5),
        leg([29, 52], [24, GROUND], 3),
        leg([51, 51], [52, GROUND], -5),
      ],
      body: { x: 42, y: 49, rx: 17, ry: 8, angle: 0.05 },
      head: { x: 22, y: 40, ears: 0.8, eyes: "fierce" },
      tail: { base: [58, 47], ctrl: [68, 48], tip: [74, 38] },
    });
  } else if (i === 1) {
    // take-off: stretched upward, hind legs pushing off
    drawStanding(f, {
      legs: [
        leg([32, 38], [20, 36], 0),
        leg([54, 48], [62, GROUND - 1], -2),
        leg([29, 39], [17, 39], 0),
        leg([51, 49], [58, GROUND], -2),
      ],
      body: { x: 42, y: 41, rx: 17, ry: 8, angle: 0.35 },
      head: { x: 23, y: 27, ears: 0.5 },
      tail: { base: [57, 46], ctrl: [67, 50], tip: [75, 46] },
    });
  } else {
    // airborne, paws tucked, happy face
    drawStanding(f, {
      legs: [
        leg([32, 36], [27, 40], 2),
        leg([54, 36], [57, 41], -3),
        leg([29, 37], [24, 41], 2),
        leg([51, 37], [54, 42], -3),
      ],
      body: { x: 42, y: 31, rx: 17, ry: 8 },
      head: { x: 23, y: 20, eyes: "happy", mouth: true, ears: -0.5 },
      tail: { base: [57, 28], ctrl: [68, 22], tip: [66, 10] },
    });
  }
  return f;
}

// Three claw marks sweeping in front of the cat; `stage` 0..2 grows then fades them.
function slash(stage) {
  return (f) => {
    const colours = [PALETTE.slash, PALETTE.slashMid, PALETTE.slashEdge];
    for (let k = 0; k < 3; k++) {
      const off = k * 4;
      const len = stage === 0 ? 0.55 : 1;
      const start = stage === 2 ? 0.45 : 0;
      for (let s = start; s <= len; s += 0.04) {
        const a = -1.2 + s * 2.0;
        const x = 14 - Math.cos(a) * (9 + off) + off * 0.2;
        const y = 34 + Math.sin(a) * (12 + off * 0.4) + off * 0.6;
        const c = { fx: true, v: stage === 2 ? colours[2] : colours[k] };
        const edge = { fx: true, v: PALETTE.slashEdge };
        f.set(x, y, c);
        if (stage !== 2 && s > 0.15 && s < 0.85) {
          f.set(x + 1, y, c);
          f.set(x - 1, y, edge);
        }
      }
    }
  };
}

function attackFrame(i) {
  const f = new Frame();
  const crouch = i <= 1;
  const wiggle = i === 1 ? 1 : 0;
  const base = {
    tail: { base: [58, 40], ctrl: [67, 34 + wiggle * 2], tip: [71 + wiggle * 2, 22] },
  };
  if (crouch) {
    drawStanding(f, {
      ...base,
      legs: [
        leg([32, 50], [28, GROUND], 3),
        leg([55, 45 - wiggle], [56, GROUND], -4),
        leg([29, 51], [25, GROUND], 3),
        leg([52, 46 - wiggle], [53, GROUND], -4),
      ],
      body: { x: 42, y: 46 - wiggle, rx: 17, ry: 8, angle: -0.12 },
      head: { x: 22, y: 42, ears: 0.9, eyes: "fierce" },
    });
  } else {
    // rear up on the hind legs and swipe with the near front paw
    const paw = [
      [24, 31], // raise
      [15, 13], // wind up high
      [10, 34], // swipe
      [8, 42], // follow through
      [9, 44],
      [20, 52], // recover
    ][i - 2];
    const rear = i === 3 ? 0.42 : i <= 6 ? 0.32 : 0.1;
    drawStanding(f, {
      ...base,
      tail: { base: [58, 49], ctrl: [70, 50], tip: [72, 36 + (i % 2) * 2] },
      legs: [
        leg([34, 42], i >= 7 ? [28, GROUND] : [27, 47], 2),
        leg([55, 50], [57, GROUND], -3),
        leg([31, 42], paw, 2),
        leg([52, 51], [53, GROUND], -3),
      ],
      body: { x: 44, y: 44, rx: 16, ry: 8, angle: rear },
      head: { x: 24, y: i >= 7 ? 32 : 27, ears: i >= 7 ? 0.3 : 0.8, eyes: i >= 7 ? "open" : "fierce", mouth: i === 4 },
      fx: i >= 4 && i <= 6 ? slash(i - 4) : null,
    });
  }
  return f;
}

export const SHEETS = {
  idle: { frames: 8, draw: idleFrame },
  walk: { frames: 12, draw: walkFrame },
  run: { frames: 8, draw: runFrame },
  jump: { frames: 3, draw: jumpFrame },
  attack: { frames: 8, draw: attackFrame },
};

// ---------------------------------------------------------------- PNG writing

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // no filter
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function colourOf(c) {
  if (!c) return [0, 0, 0, 0];
  return c.fx ? c.v : c;
}

export function renderSheet(name, scale = 1) {
  const { frames, draw } = SHEETS[name];
  const w = FW * frames * scale;
  const h = FH * scale;
  const rgba = Buffer.alloc(w * h * 4);
  for (let i = 0; i < frames; i++) {
    const f = draw(i);
    for (let y = 0; y < FH; y++) {
      for (let x = 0; x < FW; x++) {
        const c = colourOf(f.get(x, y));
        for (let sy = 0; sy < scale; sy++) {
          for (let sx = 0; sx < scale; sx++) {
            const o = ((y * scale + sy) * w + (i * FW + x) * scale + sx) * 4;
            rgba[o] = c[0];
            rgba[o + 1] = c[1];
            rgba[o + 2] = c[2];
            rgba[o + 3] = c[3];
          }
        }
      }
    }
  }
  return { width: w, height: h, png: encodePng(w, h, rgba) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const previewAt = args.indexOf("--preview");
  const preview = previewAt >= 0 ? args.splice(previewAt, 2)[1] : null;
  const outDir = args[0] ?? dirname(fileURLToPath(import.meta.url));
  mkdirSync(outDir, { recursive: true });
  for (const name of Object.keys(SHEETS)) {
    const { png } = renderSheet(name);
    writeFileSync(join(outDir, `${name}.png`), png);
  }
  if (preview) {
    mkdirSync(preview, { recursive: true });
    for (const name of Object.keys(SHEETS)) writeFileSync(join(preview, `${name}@4.png`), renderSheet(name, 4).png);
  }
}
