// Benchmark of the skin preview (run by hand: node tests/e2e/skinPreview.bench.mjs [seconds]): the work per
// display frame of 20 animated card previews and of one, measured in the same browser run on the harness
// page, and their ratio. Sharing the models, the textures and the renderer should leave drawing as the only
// cost that grows with the number of previews, so the ratio should stay at or under 20.
import { startHarnessSite } from './host.mjs';
import { buildSkinHarness } from './skinHarness.mjs';

const seconds = Number(process.argv[2] ?? 5);
const site = await startHarnessSite(await buildSkinHarness());
const { origin, browser } = site;

async function frameWork(count) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  page.setDefaultTimeout(120_000);
  await page.goto(`${origin}/?scene=grid&bench&count=${count}&skin=/skins/test-skin.png`);
  // Every preview drawing before measuring.
  await page.waitForFunction((count) => {
    const canvases = [...document.querySelectorAll('.minecraft-skin-preview canvas')];
    return canvases.length === count && canvases.every((canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((value, i) => i % 4 === 3 && value > 0));
  }, count);
  await page.evaluate(() => window.harness.measureFrames());
  await page.waitForTimeout(seconds * 1000);
  const times = await page.evaluate(() => window.harness.frameTimes.slice());
  await page.close();
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
  return { frames: times.length, median, mean };
}

try {
  const one = await frameWork(1);
  const twenty = await frameWork(20);
  console.log(`1 preview:   ${one.frames} frames, median ${one.median.toFixed(2)} ms, mean ${one.mean.toFixed(2)} ms per frame`);
  console.log(`20 previews: ${twenty.frames} frames, median ${twenty.median.toFixed(2)} ms, mean ${twenty.mean.toFixed(2)} ms per frame`);
  console.log(`ratio (median): ${(twenty.median / one.median).toFixed(1)}; ratio (mean): ${(twenty.mean / one.mean).toFixed(1)}`);
} finally {
  await site.close();
}
