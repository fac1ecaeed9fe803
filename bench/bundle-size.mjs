// The UI bundle against the reference sizes: the entry script that the page
// loads, every script including those loaded when first used, and the stylesheet.
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";

const dist = process.argv[2];
const reference = { js: 305934, css: 33052 };
const assets = path.join(dist, "assets");
const size = (file) => statSync(path.join(dist, file)).size;
const filesOf = (kind) =>
  readdirSync(assets)
    .filter((f) => f.endsWith(`.${kind}`))
    .map((f) => `assets/${f}`);
const report = (label, bytes, base) =>
  console.log(
    `${label}: ${bytes} bytes, ratio to the ${base}-byte reference ${(bytes / base).toFixed(3)}`,
  );

const page = readFileSync(path.join(dist, "index.html"), "utf8");
const entry = page.match(/<script type="module"[^>]*\ssrc="\/([^"]+)"/)?.[1];
if (!entry) throw new Error("the page names no module script");
const scripts = filesOf("js");
const styles = filesOf("css");

report(`entry script ${entry}`, size(entry), reference.js);
report(
  `all ${scripts.length} scripts`,
  scripts.reduce((n, f) => n + size(f), 0),
  reference.js,
);
for (const f of scripts.filter((f) => f !== entry))
  console.log(`  loaded when first used: ${f}, ${size(f)} bytes`);
report(
  `stylesheet (${styles.length} file${styles.length === 1 ? "" : "s"})`,
  styles.reduce((n, f) => n + size(f), 0),
  reference.css,
);
