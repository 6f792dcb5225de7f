// Browser tests of the 3-D skin preview on a harness page (tests/e2e/skin-harness/) built with Vite and served
// from 127.0.0.1, in Debian's Chromium (WebGL 2 through SwiftShader). The skin is a test picture drawn here
// with one colour per body part, so pixel samples of the canvas tell which part, and which side of the head,
// is drawn where. Screenshots land in QUILLON_E2E_OUT.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { PerspectiveCamera, Vector3 } from 'three';
import { pauseClock, startHarnessSite } from './host.mjs';
import { buildSkinHarness } from './skinHarness.mjs';

let outDir;
let site;
let origin;
let browser;

// The colour name of a sampled pixel: which channels are high; null when (nearly) transparent.
function colourName([r, g, b, a]) {
  if (a < 200) return null;
  const top = Math.max(r, g, b);
  const high = [r, g, b].map((c) => c > 0.6 * top);
  const key = high.map((h) => (h ? 1 : 0)).join('');
  return { '100': 'red', '101': 'magenta', '011': 'cyan', '010': 'green', '001': 'blue', '110': 'yellow' }[key] ?? `grey(${r},${g},${b})`;
}

// Where a point of the standing model (model units, rest pose, turned by nothing) falls on a canvas of
// width x height pixels, seen by the preview's camera. The model sits 0.07 below the ground line.
function onCanvas([x, y, z], width, height) {
  const camera = new PerspectiveCamera(24, width / height, 0.1, 100);
  camera.position.set(0, 1.45, 6.5);
  camera.lookAt(0, 1.25, 0);
  camera.updateMatrixWorld();
  const ndc = new Vector3(x, y - 0.07, z).project(camera);
  return [Math.round(((ndc.x + 1) / 2) * width), Math.round(((1 - ndc.y) / 2) * height)];
}
// The front of the head, of the body and of the right leg.
const POINTS = { head: [0, 1.75, 0.25], body: [0, 1.125, 0.125], leg: [-0.125, 0.375, 0.125] };

before(async () => {
  site = await startHarnessSite(await buildSkinHarness());
  ({ outDir, origin, browser } = site);
});

after(async () => {
  await site?.close();
});

async function openHarness(query, { reducedMotion = 'no-preference', clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 720 }, reducedMotion });
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  const requests = [];
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (!url.startsWith(origin)) return route.abort();
    requests.push(new URL(url).pathname);
    return route.continue();
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  if (clock) await page.clock.install();
  await page.goto(`${origin}/${query}`);
  return { context, page, requests, errors };
}

// Pixels of the canvas of preview `index` at the given canvas positions, and the number of its drawn pixels.
async function readCanvas(page, index, positions) {
  return page.evaluate(
    ({ index, positions }) => {
      const canvas = document.querySelectorAll('.minecraft-skin-preview canvas')[index];
      const context = canvas.getContext('2d');
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let drawn = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn += 1;
      const pixels = positions.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data));
      return { width: canvas.width, height: canvas.height, drawn, pixels };
    },
    { index, positions },
  );
}

// The colour names at the head, body and leg of preview `index` (canvas of width x height).
async function partColours(page, index, width, height) {
  const positions = Object.values(POINTS).map((point) => onCanvas(point, width, height));
  const { pixels } = await readCanvas(page, index, positions);
  return Object.fromEntries(Object.keys(POINTS).map((name, k) => [name, colourName(pixels[k])]));
}

async function waitForColours(page, index, width, height, expected) {
  let seen;
  for (let attempt = 0; attempt < 600; attempt += 1) {
    seen = await partColours(page, index, width, height);
    if (JSON.stringify(seen) === JSON.stringify(expected)) return seen;
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  }
  assert.deepEqual(seen, expected);
  return seen;
}

const SKIN = 'skin=/skins/test-skin.png';

describe('skin preview in Chromium', () => {
  it('shows the test skin: the head, body and leg colours where the camera puts them, turned by a drag', async () => {
    const { context, page, errors } = await openHarness(`?scene=stage&${SKIN}`);
    try {
      await page.waitForSelector('.minecraft-skin-preview canvas');
      const { width, height } = await readCanvas(page, 0, []);
      assert.deepEqual([width, height], [360, 540]);
      await waitForColours(page, 0, width, height, { head: 'red', body: 'green', leg: 'blue' });
      const shot = join(outDir, 'skin-preview.png');
      await page.locator('.stage').screenshot({ path: shot });
      console.log(`screenshot: ${shot}`);

      // A drag of 157 px turns the model a quarter turn to the right: the head's right side faces the camera
      // and the right arm stands in front of the body.
      const box = await page.locator('.minecraft-skin-preview').boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + 100, y);
      await page.mouse.down();
      for (let step = 1; step <= 10; step += 1) await page.mouse.move(box.x + 100 + (157 * step) / 10, y);
      await page.mouse.up();
      await waitForColours(page, 0, width, height, { head: 'magenta', body: 'yellow', leg: 'blue' });
      const turnedShot = join(outDir, 'skin-preview-turned.png');
      await page.locator('.stage').screenshot({ path: turnedShot });
      console.log(`screenshot: ${turnedShot}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('draws all of 20 animated previews, loading the skin and each model once; a lost context shows the fallbacks', async () => {
    const { context, page, requests, errors } = await openHarness(`?scene=grid&count=20&${SKIN}`);
    try {
      await page.waitForFunction(() => document.querySelectorAll('.minecraft-skin-preview canvas').length === 20);
      let blank = [];
      for (let attempt = 0; attempt < 600; attempt += 1) {
        blank = [];
        for (let index = 0; index < 20; index += 1) if ((await readCanvas(page, index, [])).drawn < 500) blank.push(index);
        if (blank.length === 0) break;
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
      }
      assert.deepEqual(blank, [], 'previews left blank');
      assert.equal(await page.locator('.minecraft-skin-preview.is-fallback').count(), 0);
      const shot = join(outDir, 'skin-preview-grid.png');
      await page.screenshot({ path: shot });
      console.log(`screenshot: ${shot}`);
      assert.deepEqual(requests.filter((path) => path.startsWith('/skins/')), ['/skins/test-skin.png']);
      const models = requests.filter((path) => path.endsWith('.gltf')).map((path) => path.replace(/-[\w-]{8}\.gltf$/, '.gltf'));
      assert.deepEqual(models.sort(), ['/assets/classic-player.gltf', '/assets/slim-player.gltf']);

      await page.evaluate(() => window.harness.loseContext());
      await page.waitForFunction(() => document.querySelectorAll('.minecraft-skin-preview.is-fallback .minecraft-skin-preview__fallback').length === 20);
      await page.evaluate(() => window.harness.loseContext(true));
      await page.waitForFunction(() => document.querySelectorAll('.minecraft-skin-preview.is-fallback').length === 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a preview without a skin, or with one that fails, shows the user icon', async () => {
    const { context, page } = await openHarness('?scene=grid&count=2&still&skin=/skins/missing.png');
    try {
      await page.waitForFunction(() => document.querySelectorAll('.minecraft-skin-preview.is-fallback svg').length === 2);
    } finally {
      await context.close();
    }
  });

  // The back of the head (cyan) facing the camera tells that the card turned half way round. The page's clock
  // is held, so frames come only when the test lets time pass.
  for (const [motion, afterOneFrame] of [
    ['reduce', 'cyan'],
    ['no-preference', 'red'],
  ]) {
    it(`hovering a card with reduced motion "${motion}": ${afterOneFrame} after 32 ms, the back of the head after 300 ms`, async () => {
      const { context, page } = await openHarness(`?scene=grid&count=2&still&${SKIN}`, { reducedMotion: motion, clock: true });
      try {
        assert.equal(await page.evaluate(() => matchMedia('(hover: hover) and (pointer: fine)').matches), true);
        const { width, height } = await readCanvas(page, 0, []);
        await waitForColours(page, 0, width, height, { head: 'red', body: 'green', leg: 'blue' });
        await pauseClock(page);
        await page.hover('[data-card="0"]');
        await page.clock.runFor(32);
        assert.equal((await partColours(page, 0, width, height)).head, afterOneFrame);
        // The card that is not hovered stays as it was.
        assert.equal((await partColours(page, 1, width, height)).head, 'red');
        await page.clock.runFor(300);
        assert.equal((await partColours(page, 0, width, height)).head, 'cyan');
      } finally {
        await context.close();
      }
    });
  }
});
