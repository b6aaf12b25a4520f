// Draws every dumped ZPL item label with an independent renderer and checks what a
// printer would give: all ink on the label (the canvas is larger than the label, so a
// field that falls off shows as ink outside it) and a QR code that decodes to the item
// number with its quiet zone. The renderer, the PNG reader and the QR reader come from
// the web UI's node_modules.
import { createRequire } from "node:module";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const require = createRequire(join(here, "../../web/package.json"));
const { ready } = require("zpl-renderer-js");
const { PNG } = require("pngjs");
const jsQR = require("jsqr");

const dir = process.argv[2];
if (!dir) {
  console.error("usage: node render_check.mjs <folder written by zpl_dump>");
  process.exit(2);
}
const manifest = JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8"));
const { api } = await ready;
const margin = 20; // mm of canvas beyond the label on the right and below
const failures = [];

for (const label of manifest) {
  const zpl = readFileSync(join(dir, label.file), "utf8");
  const d = label.dots_per_mm;
  const pw = Number(/\^PW(\d+)/.exec(zpl)?.[1]);
  const ll = Number(/\^LL(\d+)/.exec(zpl)?.[1]);
  const where = `${label.width_mm} x ${label.height_mm} mm at ${d} dots/mm`;
  if (pw !== Math.trunc(label.width_mm * d) || ll !== Math.trunc(label.height_mm * d)) {
    failures.push(`${where}: ^PW${pw} ^LL${ll} is not the label's size`);
    continue;
  }
  const b64 = await api.zplToBase64Async(zpl, label.width_mm + margin, label.height_mm + margin, d);
  const png = PNG.sync.read(Buffer.from(b64, "base64"));
  writeFileSync(join(dir, label.file.replace(/\.zpl$/, ".png")), Buffer.from(b64, "base64"));
  // The renderer centres a print width narrower than its canvas.
  const left = Math.floor((png.width - pw) / 2);
  const ink = (x, y) => png.data[(y * png.width + x) * 4] < 128;
  let outside = 0;
  let inside = 0;
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      if (!ink(x, y)) continue;
      if (x < left || x >= left + pw || y >= ll) outside++;
      else inside++;
    }
  }
  if (outside > 0) failures.push(`${where}: ${outside} dots of ink fall off the label`);
  if (inside === 0) failures.push(`${where}: the label is blank`);

  // The QR code as the label shows it: cut to the label, white beyond.
  const cut = new Uint8ClampedArray(pw * ll * 4).fill(255);
  for (let y = 0; y < ll; y++) {
    for (let x = 0; x < pw; x++) {
      const v = ink(left + x, y) ? 0 : 255;
      cut.fill(v, (y * pw + x) * 4, (y * pw + x) * 4 + 3);
    }
  }
  const qr = jsQR(cut, pw, ll, { inversionAttempts: "dontInvert" });
  if (!qr) {
    failures.push(`${where}: no QR code could be read`);
    continue;
  }
  if (qr.data !== label.qr) failures.push(`${where}: the QR code reads "${qr.data}", not "${label.qr}"`);
  // Quiet zone: two modules of white around the symbol, inside the label and free of
  // other ink.
  const modules = 17 + 4 * qr.version;
  const { topLeftCorner: tl, topRightCorner: tr, bottomLeftCorner: bl, bottomRightCorner: br } = qr.location;
  const module = Math.hypot(tr.x - tl.x, tr.y - tl.y) / modules;
  if (module * 4 < d) failures.push(`${where}: QR module ${module.toFixed(1)} dots is under 0.25 mm`);
  // the symbol's box, whichever way the label turns it
  const sx0 = Math.min(tl.x, tr.x, bl.x, br.x), sx1 = Math.max(tl.x, tr.x, bl.x, br.x);
  const sy0 = Math.min(tl.y, tr.y, bl.y, br.y), sy1 = Math.max(tl.y, tr.y, bl.y, br.y);
  const x0 = Math.round(sx0 - 2 * module), y0 = Math.round(sy0 - 2 * module);
  const x1 = Math.round(sx1 + 2 * module), y1 = Math.round(sy1 + 2 * module);
  if (x0 < 0 || y0 < 0 || x1 > pw || y1 > ll) {
    failures.push(`${where}: the QR code's quiet zone leaves the label`);
    continue;
  }
  let dirty = 0;
  const inner = 1; // a dot of slack for the reader's corner estimate
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const inSymbol = x >= sx0 - inner && x < sx1 + inner && y >= sy0 - inner && y < sy1 + inner;
      if (!inSymbol && ink(left + x, y)) dirty++;
    }
  }
  if (dirty > 0) failures.push(`${where}: ${dirty} dots of ink in the QR code's quiet zone`);
}

console.log(`${manifest.length} labels drawn, ${failures.length} faults`);
for (const f of failures) console.log("  " + f);
process.exit(failures.length === 0 && manifest.length > 0 ? 0 : 1);
