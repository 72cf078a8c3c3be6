// Makes the application icons from the cat's sprite sheet: the first frame of the idle sheet,
// cropped to the cat, centred on a square and scaled to each icon size (pixel-exact when the
// size is a multiple of the cat, box-averaged when smaller).
// Usage: node icons.mjs <sheet.png> <outDir> <size>...  writes <outDir>/<size>/ruvo.png
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { encodePng } from "../ui/sprites/generate.mjs";

const FRAME_W = 80;
const FRAME_H = 64;

// 8-bit RGBA, non-interlaced: the only form the sheets are written in.
export function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error("not a PNG file");
  let off = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString("ascii", off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 6 || data[12] !== 0) throw new Error("expected 8-bit RGBA, not interlaced");
    } else if (type === "IDAT") {
      idat.push(data);
    }
    off += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, rgba: out };
}

// The first frame, cropped to its visible pixels and centred on a square.
export function catSquare(sheet) {
  let minX = FRAME_W, minY = FRAME_H, maxX = -1, maxY = -1;
  for (let y = 0; y < FRAME_H; y++) {
    for (let x = 0; x < FRAME_W; x++) {
      if (sheet.rgba[(y * sheet.width + x) * 4 + 3] === 0) continue;
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
  }
  if (maxX < 0) throw new Error("the first frame is empty");
  const w = maxX - minX + 1;
  const h = maxY - minY + 1;
  const side = Math.max(w, h) + 2; // a pixel of air around the cat
  const px = Buffer.alloc(side * side * 4);
  const ox = Math.floor((side - w) / 2);
  const oy = Math.floor((side - h) / 2);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      sheet.rgba.copy(px, ((oy + y) * side + ox + x) * 4, ((minY + y) * sheet.width + minX + x) * 4, ((minY + y) * sheet.width + minX + x + 1) * 4);
    }
  }
  return { side, px };
}

// Each target pixel averages the source area it covers (colour weighted by alpha).
export function scale({ side, px }, size) {
  const out = Buffer.alloc(size * size * 4);
  const f = side / size;
  for (let ty = 0; ty < size; ty++) {
    for (let tx = 0; tx < size; tx++) {
      const x0 = tx * f, x1 = (tx + 1) * f, y0 = ty * f, y1 = (ty + 1) * f;
      let r = 0, g = 0, b = 0, a = 0, area = 0;
      for (let sy = Math.floor(y0); sy < Math.ceil(y1); sy++) {
        const wy = Math.min(y1, sy + 1) - Math.max(y0, sy);
        for (let sx = Math.floor(x0); sx < Math.ceil(x1); sx++) {
          const w = (Math.min(x1, sx + 1) - Math.max(x0, sx)) * wy;
          const o = (sy * side + sx) * 4;
          const al = px[o + 3] * w;
          r += px[o] * al;
          g += px[o + 1] * al;
          b += px[o + 2] * al;
          a += al;
          area += w;
        }
      }
      const o = (ty * size + tx) * 4;
      if (a > 0) {
        out[o] = Math.round(r / a);
        out[o + 1] = Math.round(g / a);
        out[o + 2] = Math.round(b / a);
      }
      out[o + 3] = Math.round(a / area);
    }
  }
  return out;
}

const [sheetPath, outDir, ...sizes] = process.argv.slice(2);
if (!sheetPath || !outDir || sizes.length === 0) {
  console.error("usage: node icons.mjs <sheet.png> <outDir> <size>...");
  process.exit(2);
}
const cat = catSquare(decodePng(readFileSync(sheetPath)));
for (const s of sizes.map(Number)) {
  mkdirSync(join(outDir, String(s)), { recursive: true });
  writeFileSync(join(outDir, String(s), "ruvo.png"), encodePng(s, s, scale(cat, s)));
}
