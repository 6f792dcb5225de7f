// Draws the interface's generated files into ui/generated/: the artwork (PNG drawn here, WebP and ICO by
// ImageMagick's convert), the pixel display face as WOFF2 and the window icon as raw RGBA. Runs before every
// build; when the generators have not changed since the last run and every file is there, it does nothing.
//   generated/public/  served under the same path as it is (instance icons, store pictures, favicon)
//   generated/art/     imported by the interface, named by the build
//   generated/fonts/   the pixel face
//   generated/models/  the two player models of the skin preview (glTF) and the stand-in skin (PNG), imported by
//                      the interface
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { artCatalogue, favicon } from './art.mjs';
import { buildTrueType, toWoff2 } from './pixel-font.mjs';
import { DEFAULT_SKIN_FILE, MODEL_FILES, defaultSkinPng, playerModel } from './player-model.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
export const GENERATED = join(here, '..', 'generated');
const STAMP = join(GENERATED, '.stamp');
const CONVERT = process.env.QUILLON_CONVERT ?? 'convert';

function generatorStamp() {
  const hash = createHash('sha256');
  for (const name of readdirSync(here).sort()) hash.update(name).update(readFileSync(join(here, name)));
  return hash.digest('hex');
}

export function expectedOutputs() {
  const paths = artCatalogue()
    .map((entry) => entry.path)
    .filter((path) => !path.startsWith('ico/'));
  return [...paths, 'public/favicon.ico', 'fonts/minecraft.woff2', 'window-icon-32.rgba', ...Object.values(MODEL_FILES), DEFAULT_SKIN_FILE];
}

function upToDate(stamp) {
  if (!existsSync(STAMP) || readFileSync(STAMP, 'utf8') !== stamp) return false;
  return expectedOutputs().every((path) => existsSync(join(GENERATED, path)));
}

export async function generate({ force = false, log = console.log } = {}) {
  const stamp = generatorStamp();
  if (!force && upToDate(stamp)) return false;
  const started = Date.now();
  rmSync(GENERATED, { recursive: true, force: true });
  const scratch = join(GENERATED, '.png');
  mkdirSync(scratch, { recursive: true });
  const catalogue = artCatalogue();
  // Drawing is plain arithmetic on one thread, so the pictures are shared among a few processes.
  const slices = 4;
  await Promise.all(
    Array.from({ length: slices }, (_, slice) =>
      run(process.execPath, [fileURLToPath(import.meta.url), '--slice', String(slice), String(slices)], { maxBuffer: 1 << 24 }),
    ),
  );
  for (const entry of catalogue.filter((e) => e.copyOf)) copyFileSync(join(GENERATED, entry.copyOf), join(GENERATED, entry.path));
  // Smaller copies are scaled from the drawn picture, not from its WebP, so they are encoded only once.
  await Promise.all(
    catalogue
      .filter((e) => e.scaleOf)
      .map((entry) =>
        run(CONVERT, [scratchPng(entry.scaleOf), '-resize', `${entry.width}x${entry.height}!`, ...WEBP_OPTIONS, join(GENERATED, entry.path)]),
      ),
  );
  await run(CONVERT, [16, 32, 48].map((size) => join(GENERATED, `ico/favicon-${size}.png`)).concat(join(GENERATED, 'public/favicon.ico')));
  rmSync(join(GENERATED, 'ico'), { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });

  mkdirSync(join(GENERATED, 'fonts'), { recursive: true });
  writeFileSync(join(GENERATED, 'fonts/minecraft.woff2'), toWoff2(buildTrueType()));

  mkdirSync(join(GENERATED, 'models'), { recursive: true });
  for (const [variant, path] of Object.entries(MODEL_FILES)) writeFileSync(join(GENERATED, path), JSON.stringify(playerModel(variant)));
  writeFileSync(join(GENERATED, DEFAULT_SKIN_FILE), defaultSkinPng());

  // The window's own icon: 32 x 32 RGBA, straight alpha, rows from the top.
  const icon = favicon(32);
  const rgba = Buffer.alloc(32 * 32 * 4);
  icon.rgba.forEach((value, i) => {
    rgba[i] = Math.round(Math.min(1, Math.max(0, value)) * 255);
  });
  writeFileSync(join(GENERATED, 'window-icon-32.rgba'), rgba);

  writeFileSync(STAMP, stamp);
  log(`generated ${expectedOutputs().length} files in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return true;
}

const WEBP_OPTIONS = ['-quality', '84', '-define', 'webp:method=4'];

// Where a WebP picture's drawing waits, as PNG, until it is encoded.
const scratchPng = (path) => join(GENERATED, '.png', path.replace(/[/]/g, '_') + '.png');

// Draws every `count`-th picture of the catalogue, starting at `slice`.
async function drawSlice(slice, count) {
  const entries = artCatalogue().filter((entry, i) => entry.make && i % count === slice);
  for (const entry of entries) {
    const target = join(GENERATED, entry.path);
    mkdirSync(dirname(target), { recursive: true });
    const png = entry.make().toPng();
    if (entry.path.endsWith('.png')) {
      writeFileSync(target, png);
      continue;
    }
    const source = scratchPng(entry.path);
    writeFileSync(source, png);
    await run(CONVERT, [source, ...WEBP_OPTIONS, target]);
  }
}

const sliceArg = process.argv.indexOf('--slice');
if (sliceArg > 0) {
  drawSlice(Number(process.argv[sliceArg + 1]), Number(process.argv[sliceArg + 2])).catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  generate({ force: process.argv.includes('--force') }).catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
