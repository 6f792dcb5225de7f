// Browser tests of the settings page on the real build, beside the page tour (pages.e2e.mjs): ctest runs
// each file of this folder as an entry of its own (ui.e2e.page.<name>). Each file starts its own kit
// (screenshots "<name>.png" in QUILLON_E2E_OUT) and fake back-end. The last test runs the page served by
// quillon-ui-host against the real dispatcher (QUILLON_UI_HOST, set by ctest when the host is built).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir, totalmem } from 'node:os';
import { join } from 'node:path';
import { createServer as createViteServer } from 'vite';
import { startFakeBackend } from '../fake-backend.mjs';
import { openHostPage, startHostWithHome } from '../host.mjs';
import { STORED_PROFILE, quietSettings, regionTexts, startKit, uiRoot, untranslatedTexts } from '../kit.mjs';

let kit;
let backend;
let tables;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
  backend = await startFakeBackend();
  const vite = await createViteServer({ root: uiRoot, configFile: join(uiRoot, 'vite.config.ts'), logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
  try {
    const translator = await vite.ssrLoadModule('/src/i18n/translator.ts');
    tables = { en: translator.tableFor('en'), fr: translator.tableFor('fr') };
  } finally {
    await vite.close();
  }
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const PAGE = '.workspace [data-page="settings"]';
const JAVAS = [
  { path: '/usr/lib/jvm/java-17-openjdk-amd64/bin/java', version: '17.0.9', major: 17, architecture: 'x64', source: 'system' },
  { path: '/opt/graalvm-21/bin/java', version: '21.0.1', major: 21, architecture: 'x64', source: 'system' },
];
const MEMORY_16G = { total_mb: 16000, recommended_max_mb: 12000, min_mb: 1024, step_mb: 512 };

function openShell(commands, settings = {}) {
  return kit.openPage({
    shell: {
      commands: { instances: [], install_state: { status: 'not_installed', downloaded: false }, system_memory_info: MEMORY_16G, java_installations: JAVAS, ...commands },
      storage: {
        'quillon-settings': JSON.stringify({ ...JSON.parse(quietSettings({ backendUrl: backend.url })), ...settings }),
        'quillon-auth-profile': STORED_PROFILE,
      },
    },
  });
}

// Reaches the page through the rail, whose names are given in the language drawn (`say`).
async function openSettings(page, say = (text) => text) {
  await page.waitForSelector('[data-screen="shell"]');
  await page.getByRole('navigation', { name: say('Navegación principal') }).getByRole('button', { name: say('Ajustes'), exact: true }).click();
  await page.waitForSelector(PAGE);
}

const javaRowsLoaded = (page) => page.waitForFunction((selector) => document.querySelectorAll(`${selector} .settings-java__row`).length === 3, PAGE);
const commandsCalled = (page, name) => page.evaluate((command) => window.__test.calls.filter(([called]) => called === command), name);

describe('settings page', () => {
  it('inside the shell: the machine memory sets the slider, the Java rows show, "Ver registros" opens the folder', async () => {
    const { context, page, errors } = await openShell({ open_logs_folder: null });
    try {
      await openSettings(page);
      await javaRowsLoaded(page);
      const slider = page.locator(`${PAGE} input[type="range"]`);
      await page.waitForFunction((selector) => document.querySelector(`${selector} input[type="range"]`)?.max === '16384', PAGE);
      assert.deepEqual(await page.locator(`${PAGE} .settings-memory__ticks span`).allTextContents(), ['1 GB', '4 GB', '8 GB', '12 GB', '16 GB']);
      assert.equal(await slider.isDisabled(), true);
      assert.deepEqual(await page.locator(`${PAGE} .settings-java__row strong`).allTextContents(), ['Auto detectar Java', 'Java 17', 'Java 21']);
      await page.setViewportSize({ width: 1280, height: 1100 });
      await page.waitForFunction((selector) => [...document.querySelectorAll(`${selector} img`)].every((img) => img.complete), PAGE);
      // No rail tooltip over the picture.
      await page.mouse.move(700, 500);
      await kit.shoot(page, 'settings');

      await page.getByRole('button', { name: 'Ver registros' }).click();
      await page.getByText('Carpeta de logs abierta.').waitFor();
      assert.deepEqual(await commandsCalled(page, 'open_logs_folder'), [['open_logs_folder', {}]]);
      // Each query once for this showing.
      assert.equal((await commandsCalled(page, 'system_memory_info')).length, 1);
      assert.equal((await commandsCalled(page, 'java_installations')).length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a folder the shell cannot open shows the failure', async () => {
    const { context, page, errors } = await openShell({ open_logs_folder: { fail: 'no se pudo abrir la carpeta: sin gestor de archivos' } });
    try {
      await openSettings(page);
      await page.getByRole('button', { name: 'Ver registros' }).click();
      await page.getByText('No se pudo abrir la carpeta de logs.').waitFor();
      assert.equal(await page.getByText('sin gestor de archivos').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('saving English, then French, redraws the page in that language with every text translated', async () => {
    const { context, page, errors } = await openShell({ save_settings: null }, { use_server_memory: false, memory_mb: 6144, custom_key: 'kept' });
    try {
      await openSettings(page);
      await javaRowsLoaded(page);
      const spanish = await regionTexts(page, PAGE);
      const save = page.locator(`${PAGE} button[type="submit"]`);
      const paths = JAVAS.map((java) => java.path);
      for (const [language, title, saved] of [['en', 'Settings', 'Saved!'], ['fr', 'Paramètres', 'Enregistré !']]) {
        assert.equal(await save.isDisabled(), true);
        await page.locator(`${PAGE} select`).selectOption(language);
        assert.equal(await save.isDisabled(), false);
        // The "saved" flash lasts under three seconds, which a loaded machine can spend before the page is read:
        // the page notes every text the button shows as it is drawn.
        await save.evaluate((button) => {
          window.__saveTexts = [];
          new MutationObserver(() => window.__saveTexts.push(button.textContent)).observe(button, { subtree: true, childList: true, characterData: true });
        });
        await save.click();
        await page.waitForFunction((expected) => document.documentElement.lang === expected, language);
        await page.waitForFunction(([selector, text]) => document.querySelector(`${selector} h1`)?.textContent === text, [PAGE, title]);
        await page.waitForFunction((text) => window.__saveTexts.includes(text), saved);
        // The saved settings are held: the form is unchanged again.
        assert.equal(await save.isDisabled(), true);
        // Shown once the flash has ended, so that both drawings have the same shape.
        await page.waitForFunction((selector) => !document.querySelector(`${selector} button[data-saved]`), PAGE);
        const drawn = await regionTexts(page, PAGE);
        assert.deepEqual(untranslatedTexts(spanish, drawn, { table: tables[language], allow: ['Arboleda', ...paths] }), []);
        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillon-settings')));
        assert.equal(stored.language, language);
        assert.equal(stored.custom_key, 'kept');
        // Leaving and coming back keeps the language, and the page starts from the saved settings.
        const say = (text) => tables[language][text] ?? text;
        await page.getByRole('navigation', { name: say('Navegación principal') }).getByRole('button', { name: say('Inicio'), exact: true }).click();
        await page.waitForSelector('.workspace [data-page="home"]');
        await openSettings(page, say);
        await javaRowsLoaded(page);
        assert.equal(await page.locator(`${PAGE} select`).inputValue(), language);
      }
      const saves = await commandsCalled(page, 'save_settings');
      assert.deepEqual(saves.map(([, args]) => [args.settings.language, args.settings.memory_mb, args.settings.custom_key]), [['en', 6144, 'kept'], ['fr', 6144, 'kept']]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("under quillon-ui-host the slider's top follows the machine's memory from the real dispatcher", { skip: process.env.QUILLON_UI_HOST ? false : 'QUILLON_UI_HOST is not set' }, async () => {
    // A private client home for the host, as in the other host tests.
    const root = await mkdtemp(join(tmpdir(), 'quillon-settings-'));
    const host = await startHostWithHome(root, ['--test-routes']);
    let context;
    try {
      // The own memory at the minimum, so that the machine alone decides the top.
      const opened = await openHostPage(kit.browser, host, {
        'quillon-settings': JSON.stringify({ ...JSON.parse(quietSettings({ backendUrl: 'http://127.0.0.1:9' })), use_server_memory: false, memory_mb: 1024 }),
        'quillon-auth-profile': STORED_PROFILE,
      });
      context = opened.context;
      const { page, errors, commands } = opened;
      await openSettings(page);
      // The machine's memory in MiB as the system reports it, rounded to whole gigabytes.
      const totalMb = Math.floor(totalmem() / 2 ** 20);
      const expectedTop = Math.max(Math.floor(totalMb / 1024 + 0.5) * 1024, 1024 + 512);
      await page.waitForFunction(([selector, top]) => document.querySelector(`${selector} input[type="range"]`)?.max === String(top), [PAGE, expectedTop]);
      console.log(`machine memory ${totalMb} MiB: slider top ${expectedTop}`);
      assert.ok(commands.includes('system_memory_info'), JSON.stringify(commands));
      const top = Math.round(expectedTop / 1024);
      const ticks = await page.locator(`${PAGE} .settings-memory__ticks span`).allTextContents();
      assert.ok(ticks.includes(`${top} GB`), JSON.stringify(ticks));
      // The Java query answered (found or not), so the list left its searching state.
      await page.waitForFunction((selector) => !document.querySelector(`${selector} .settings-java__status[role="status"]`), PAGE);
      assert.deepEqual(errors, []);
    } finally {
      await context?.close();
      await host.stop();
      await rm(root, { recursive: true, force: true });
    }
  });
});
