// Bundles the page into dist/: index.html, one script module (app.js), one style sheet
// (app.css) and the walk sheet as a hashed asset; the other sheets are inlined as data URLs.
// Usage: node build.mjs [outDir [nodeModulesDir]]; the packages are looked up in nodeModulesDir
// (the build folder's npm install) and else beside this file.
import { copyFileSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(process.argv[2] ?? join(here, "dist"));
const nodeModules = resolve(process.argv[3] ?? join(here, "node_modules"));
const { build } = createRequire(join(nodeModules, "noop.js"))("esbuild");

// Only the walk sheet leaves the bundle as a file of its own.
const sheetLoader = {
  name: "sheets",
  setup(b) {
    b.onLoad({ filter: /sprites[\\/][a-z]+\.png$/ }, async (args) => {
      const { readFile } = await import("node:fs/promises");
      const bytes = await readFile(args.path);
      return { contents: bytes, loader: /walk\.png$/.test(args.path) ? "file" : "dataurl" };
    });
  },
};

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });

await build({
  entryPoints: { app: join(here, "src", "main.js") },
  bundle: true,
  format: "esm",
  target: ["es2020"],
  minify: true,
  legalComments: "none",
  outdir: outDir,
  assetNames: "[name]-[hash]",
  plugins: [sheetLoader],
  nodePaths: [nodeModules],
  logLevel: "warning",
});

copyFileSync(join(here, "index.html"), join(outDir, "index.html"));

const files = readdirSync(outDir).sort();
for (const want of ["index.html", "app.js", "app.css"]) {
  if (!files.includes(want)) throw new Error(`build: ${want} was not produced`);
}
if (!files.some((f) => /^walk-[A-Z0-9]+\.png$/.test(f))) throw new Error("build: walk sheet asset missing");
