// The cat's sprite sheets: exact sizes, a drawing in every frame, real movement between
// frames, and committed sheets that match what the generator draws.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { execFileSync } from "node:child_process";
import { UI_DIR } from "./support.mjs";

const SPRITES = join(UI_DIR, "sprites");

// Decodes the 8-bit RGBA, unfiltered PNGs the generator writes.
function decode(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString("ascii", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, "bit depth");
      assert.equal(data[9], 6, "colour type RGBA");
    }
    if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4 + 1;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * stride], 0, "row filter");
    raw.copy(rgba, y * width * 4, y * stride + 1, (y + 1) * stride);
  }
  return { width, height, rgba };
}

function frameAlpha(img, i) {
  const bits = [];
  for (let y = 0; y < 64; y++) {
    for (let x = i * 80; x < (i + 1) * 80; x++) bits.push(img.rgba[(y * img.width + x) * 4 + 3] > 0 ? 1 : 0);
  }
  return bits;
}

const SHEETS = [
  { name: "idle", width: 640, frames: 8 },
  { name: "walk", width: 960, frames: 12 },
  { name: "run", width: 640, frames: 8 },
  { name: "jump", width: 240, frames: 3 },
  { name: "attack", width: 640, frames: 8 },
];

test("sheets have the exact sizes and a cat in every frame", () => {
  for (const s of SHEETS) {
    const img = decode(readFileSync(join(SPRITES, `${s.name}.png`)));
    assert.equal(img.width, s.width, s.name);
    assert.equal(img.height, 64, s.name);
    for (let i = 0; i < s.frames; i++) {
      const filled = frameAlpha(img, i).filter(Boolean).length;
      assert.ok(filled > 400, `${s.name} frame ${i} holds only ${filled} pixels`);
    }
  }
});

test("the silhouette changes between consecutive frames of the moving sheets", () => {
  for (const s of SHEETS.filter((x) => x.name !== "idle")) {
    const img = decode(readFileSync(join(SPRITES, `${s.name}.png`)));
    for (let i = 0; i + 1 < s.frames; i++) {
      const a = frameAlpha(img, i);
      const b = frameAlpha(img, i + 1);
      const changed = a.reduce((n, v, k) => n + (v !== b[k] ? 1 : 0), 0);
      assert.ok(changed > 20, `${s.name} frames ${i} and ${i + 1} differ in only ${changed} pixels`);
    }
  }
});

test("the cat is orange and white", () => {
  const img = decode(readFileSync(join(SPRITES, "idle.png")));
  let orange = 0;
  let white = 0;
  for (let k = 0; k < img.rgba.length; k += 4) {
    const [r, g, b, a] = img.rgba.subarray(k, k + 4);
    if (a === 0) continue;
    if (r > 200 && g > 120 && g < 200 && b < 110) orange++;
    if (r > 230 && g > 230 && b > 220) white++;
  }
  assert.ok(orange > 1000, `orange pixels: ${orange}`);
  assert.ok(white > 150, `white pixels: ${white}`);
});

test("committed sheets are what the generator draws", () => {
  const out = mkdtempSync(join(tmpdir(), "ruvo-sprites-"));
  try {
    execFileSync(process.execPath, [join(SPRITES, "generate.mjs"), out]);
    for (const s of SHEETS) {
      assert.ok(readFileSync(join(out, `${s.name}.png`)).equals(readFileSync(join(SPRITES, `${s.name}.png`))), `${s.name}.png is stale`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
