// Writes a C++ source that embeds every file of the built page, for the back end to serve.
// Usage: node embed.mjs <distDir> <out.cpp>
import { readdirSync, readFileSync, writeFileSync, renameSync } from "node:fs";
import { extname, join } from "node:path";

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error("usage: node embed.mjs <distDir> <out.cpp>");
  process.exit(2);
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

const files = readdirSync(distDir, { withFileTypes: true })
  .filter((d) => d.isFile())
  .map((d) => d.name)
  .sort();

let out = "// Generated from the built page by ui/embed.mjs; do not edit.\n";
out += '#include "page_assets.hpp"\n\nnamespace ruvo::page {\nnamespace {\n\n';
files.forEach((name, i) => {
  const bytes = readFileSync(join(distDir, name));
  out += `// ${name}\nconstexpr unsigned char file_${i}[] = {`;
  const parts = [];
  for (let k = 0; k < bytes.length; k++) parts.push((k % 24 === 0 ? "\n  " : "") + bytes[k]);
  // a zero-length array is not valid C++; empty files still get one byte, never exposed
  out += (bytes.length ? parts.join(",") : "0") + "};\n";
  out += `constexpr std::size_t file_${i}_size = ${bytes.length};\n\n`;
});
out += "}  // namespace\n\nconst std::vector<PageFile>& page_files() {\n  static const std::vector<PageFile> files = {\n";
files.forEach((name, i) => {
  const type = TYPES[extname(name)] ?? "application/octet-stream";
  out += `      {"${name}", "${type}", std::string_view(reinterpret_cast<const char*>(file_${i}), file_${i}_size)},\n`;
});
out += "  };\n  return files;\n}\n\n}  // namespace ruvo::page\n";

// write beside and rename, so an interrupted run never leaves half a source behind
writeFileSync(`${outFile}.tmp`, out);
renameSync(`${outFile}.tmp`, outFile);
