// Packs PNG images into one Windows icon file (.ico): a directory of the images, each stored as
// the PNG itself, which Windows reads at every size since Vista.
// Usage: node ico.mjs <out.ico> <image.png>...   (square 8-bit RGBA PNGs, 1 to 256 pixels wide)
import { readFileSync, writeFileSync } from "node:fs";

const [out, ...inputs] = process.argv.slice(2);
if (!out || inputs.length === 0) {
  console.error("usage: node ico.mjs <out.ico> <image.png>...");
  process.exit(2);
}

const images = inputs.map((path) => {
  const png = readFileSync(path);
  if (png.readUInt32BE(0) !== 0x89504e47 || png.toString("ascii", 12, 16) !== "IHDR")
    throw new Error(`${path}: not a PNG file`);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  if (width !== height || width < 1 || width > 256)
    throw new Error(`${path}: an icon image is square and at most 256 pixels (${width}x${height})`);
  return { png, size: width };
});

const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // an icon, not a cursor
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach(({ png, size }, i) => {
  const entry = 6 + 16 * i;
  header.writeUInt8(size === 256 ? 0 : size, entry); // 0 stands for 256
  header.writeUInt8(size === 256 ? 0 : size, entry + 1);
  header.writeUInt8(0, entry + 2); // no palette
  header.writeUInt8(0, entry + 3);
  header.writeUInt16LE(1, entry + 4); // colour planes
  header.writeUInt16LE(32, entry + 6); // bits per pixel
  header.writeUInt32LE(png.length, entry + 8);
  header.writeUInt32LE(offset, entry + 12);
  offset += png.length;
});
writeFileSync(out, Buffer.concat([header, ...images.map((i) => i.png)]));
