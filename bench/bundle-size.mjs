// The UI bundle's script and stylesheet against the reference sizes.
import { readdirSync, statSync } from "node:fs";
import path from "node:path";

const dist = process.argv[2];
const baseline = { js: 305934, css: 33052 };
const assets = path.join(dist, "assets");
for (const kind of ["js", "css"]) {
  const files = readdirSync(assets).filter((f) => f.endsWith(`.${kind}`));
  const size = files.reduce((n, f) => n + statSync(path.join(assets, f)).size, 0);
  console.log(`${kind}: ${size} bytes, ratio to the ${baseline[kind]}-byte reference ${(size / baseline[kind]).toFixed(3)}`);
}
