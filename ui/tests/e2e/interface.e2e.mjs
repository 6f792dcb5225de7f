// Browser tests of the translator and the update screen in headless Chromium. The harness page is built
// with Vite and served from 127.0.0.1; the page stands in for the desktop shell itself, and the test sends
// the "launcher-update-progress" events through it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import { startHarnessSite } from './host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
let outDir;
let siteDir;
let site;
let origin;
let browser;

async function buildHarness() {
  siteDir = await mkdtemp(join(tmpdir(), 'quillon-harness-'));
  await build({
    root: join(here, 'harness'),
    configFile: false,
    logLevel: 'error',
    plugins: [react()],
    base: '/',
    build: { outDir: siteDir, emptyOutDir: true },
  });
}

before(async () => {
  await buildHarness();
  site = await startHarnessSite(siteDir);
  ({ outDir, origin, browser } = site);
});

after(async () => {
  if (site) await site.close();
  else if (siteDir) await rm(siteDir, { recursive: true, force: true });
});

async function openPage(query) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
  // On a machine loaded with other work a load or a wait can take far longer than Playwright's 30 s default.
  page.setDefaultTimeout(120_000);
  // Nothing may leave the loopback origin.
  await page.route('**/*', (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${origin}/${query}`);
  return { page, errors };
}

describe('translator on a live page', () => {
  it('switches texts and attributes between es, en and fr, and follows React updates', async () => {
    const { page, errors } = await openPage('');
    const text = (selector) => page.locator(selector).textContent();
    const attr = (selector, name) => page.locator(selector).getAttribute(name);
    await page.waitForSelector('#nav-settings');
    assert.equal(await text('#nav-settings'), 'Ajustes');

    await page.selectOption('.language-select select', 'en');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.getByRole('combobox', { name: 'Interface language' }).count(), 1);
    assert.equal(await text('.language-select label'), 'Interface language');
    assert.equal(await text('.language-select__hint'), 'Español, English or Français.');
    // the option names stay in their own language
    assert.deepEqual(await page.locator('.language-select option').allTextContents(), ['Español', 'English', 'Français']);
    assert.equal(await text('#nav-settings'), 'Settings');
    assert.equal(await text('#nav-home'), 'Home');
    assert.equal(await text('#title'), 'Loading Quillon Launcher');
    assert.equal(await attr('#close', 'title'), 'Close');
    assert.equal(await attr('#close', 'aria-label'), 'Close');
    assert.equal(await attr('#minimize', 'title'), 'Minimize');
    assert.equal(await attr('#code', 'placeholder'), 'Access code');
    assert.equal(await attr('nav', 'aria-label'), 'Main navigation');
    // The accessible name follows the translated attribute.
    assert.equal(await page.getByRole('button', { name: 'Close' }).count(), 1);

    // Texts React draws later are translated as they appear; a React rewrite becomes the new source.
    await page.click('#add');
    await page.click('#add');
    await page.waitForFunction(() => [...document.querySelectorAll('#added li')].every((li) => li.textContent === 'Play'));
    assert.equal(await text('#save'), 'Save');
    await page.click('#save');
    await page.waitForFunction(() => document.querySelector('#save').textContent === 'Saved!');

    await page.selectOption('.language-select select', 'fr');
    assert.equal(await text('#nav-settings'), 'Paramètres');
    assert.equal(await text('#nav-home'), 'Accueil');
    assert.equal(await text('#status'), 'Non connecté');
    assert.equal(await text('#title'), "Chargement d'Quillon Launcher");
    assert.equal(await attr('#close', 'title'), 'Fermer');
    assert.equal(await text('#save'), 'Enregistré !');
    assert.deepEqual(await page.locator('#added li').allTextContents(), ['Jouer', 'Jouer']);

    // React keeps working on nodes the translator rewrote: toggling back shows the French of the new text.
    await page.click('#save');
    await page.waitForFunction(() => document.querySelector('#save').textContent === 'Enregistrer');

    await page.selectOption('.language-select select', 'es');
    assert.equal(await text('#nav-settings'), 'Ajustes');
    assert.equal(await text('#save'), 'Guardar');
    assert.equal(await attr('#close', 'aria-label'), 'Cerrar');
    assert.deepEqual(await page.locator('#added li').allTextContents(), ['Jugar', 'Jugar']);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('update screen', () => {
  it('shows the progress of fake progress events, then an install failure as text', async () => {
    const { page, errors } = await openPage('?view=update');
    await page.waitForSelector('.update-screen');
    assert.equal(await page.locator('h1').textContent(), 'Actualizando Quillon Launcher');
    assert.equal(await page.locator('.update-screen__text').textContent(), 'Descargando la version 0.2.0...');
    const calls = await page.evaluate(() => window.harness.calls.map((call) => [call.command, call.args]));
    assert.deepEqual(calls, [
      ['check_launcher_update', { backendUrl: 'https://api.example.test' }],
      ['install_launcher_update', { backendUrl: 'https://api.example.test' }],
    ]);
    assert.equal(await page.locator('[role="progressbar"]').count(), 0);

    // A download of unknown size: the indeterminate band.
    await page.evaluate(() => window.harness.emitUpdateProgress({ stage: 'downloading', downloaded: 3_145_728, total: null }));
    assert.equal(await page.locator('.update-screen__caption').textContent(), '3.0 MB descargados');
    assert.equal(await page.locator('.update-screen__fill--indeterminate').count(), 1);

    // A download of known size, 42 % through.
    await page.evaluate(() =>
      window.harness.emitUpdateProgress({ stage: 'downloading', downloaded: 22_020_096, total: 52_428_800 }),
    );
    assert.equal(await page.locator('.update-screen__caption').textContent(), '21.0 MB de 50.0 MB (42%)');
    assert.equal(await page.locator('[role="progressbar"]').getAttribute('aria-valuenow'), '42');
    const width = await page.locator('.update-screen__fill').evaluate((fill) => fill.style.width);
    assert.equal(width, '42%');
    const shot = join(outDir, 'update-screen-in-progress.png');
    await page.screenshot({ path: shot, animations: 'disabled' });
    console.log(`update screen screenshot: ${shot}`);

    await page.evaluate(() => window.harness.emitUpdateProgress({ stage: 'installing', downloaded: 0, total: null }));
    assert.equal(await page.locator('.update-screen__caption').textContent(), 'Instalando...');
    assert.equal(
      await page.locator('.update-screen__text').textContent(),
      'Instalando la actualizacion. El launcher se cerrara y volvera a abrir solo.',
    );

    // The core's failure text is shown as text, never as markup.
    const failure = 'No se pudo instalar la actualizacion: <img src=x onerror="window.pwned=1">. (firma)';
    await page.evaluate((text) => window.harness.failInstall(text), failure);
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.locator('h1').textContent(), 'No se pudo actualizar');
    assert.equal(await page.locator('.update-screen__text').textContent(), failure);
    assert.equal(await page.locator('.update-screen img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('[role="progressbar"]').count(), 0);

    // Switching the language translates the update screen too.
    await page.evaluate(() => window.harness.setLanguage('en'));
    assert.equal(await page.locator('h1').textContent(), 'Update failed');
    assert.equal(await page.getByRole('button', { name: 'Retry' }).count(), 1);
    await page.evaluate(() => window.harness.setLanguage('es'));

    await page.getByRole('button', { name: 'Seguir sin actualizar' }).click();
    await page.waitForSelector('#idle');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
