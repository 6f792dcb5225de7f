// The skin preview's harness page (tests/e2e/skin-harness/) built with Vite into a temporary folder, with a
// test skin beside it at /skins/test-skin.png: one colour per body part, outer layers transparent.
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import { generate } from '../../scripts/generate.mjs';
import { encodePng } from '../../scripts/raster.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Colours of the test skin by region of the 64 x 64 layout; the outer layers are left transparent.
export const COLOURS = { red: [230, 40, 40], magenta: [230, 40, 230], cyan: [40, 220, 220], green: [40, 200, 40], blue: [40, 40, 230], yellow: [230, 220, 40] };
function testSkinColour(x, y) {
  if (y < 16 && x < 32) {
    if (y >= 8 && x < 8) return 'magenta'; // the head's right side
    if (y >= 8 && x >= 24) return 'cyan'; // the back of the head
    return 'red';
  }
  if (y >= 16 && y < 32) {
    if (x < 16) return 'blue'; // right leg
    if (x < 40) return 'green'; // body
    if (x < 56) return 'yellow'; // right arm
  }
  if (y >= 48 && x >= 16 && x < 32) return 'blue'; // left leg
  if (y >= 48 && x >= 32 && x < 48) return 'yellow'; // left arm
  return null;
}
export function testSkin() {
  return encodePng(64, 64, (x, y) => {
    const name = testSkinColour(x, y);
    return name ? [...COLOURS[name].map((c) => c / 255), 1] : [0, 0, 0, 0];
  });
}

export async function buildSkinHarness() {
  await generate({ log: () => {} });
  const siteDir = await mkdtemp(join(tmpdir(), 'quillon-skin-harness-'));
  await build({
    root: join(here, 'skin-harness'),
    configFile: false,
    logLevel: 'error',
    plugins: [react()],
    base: '/',
    build: { outDir: siteDir, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  await mkdir(join(siteDir, 'skins'), { recursive: true });
  await writeFile(join(siteDir, 'skins', 'test-skin.png'), testSkin());
  return siteDir;
}

