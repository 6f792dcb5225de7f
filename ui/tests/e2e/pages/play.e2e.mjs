// Browser tests of the play flow, one part of the workspace on the real build, beside the page tour (pages.e2e.mjs): ctest runs
// each file of this folder as an entry of its own (ui.e2e.page.<name>). Each file starts its own kit
// (screenshots "<name>.png" in QUILLON_E2E_OUT) and fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startFakeBackend } from '../fake-backend.mjs';
import { STORED_PROFILE, pressPlayUntil, quietSettings, startKit } from '../kit.mjs';

let kit;
let backend;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
  backend = await startFakeBackend();
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const WORKSPACE = '.workspace';

describe('play flow', () => {
  it('a modpack sync moves the light RPG edition from the available group to the downloaded one', async () => {
    const { context, page, errors } = await kit.openPage({
      shell: {
        commands: { instances: [], install_state: { status: 'not_installed', downloaded: false, progress: 0, message: 'No instalado' } },
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });
    const groupOf = () =>
      page.evaluate(() => document.querySelector('.library-card[data-instance="quillon-rpg"][data-edition="light"]')?.closest('.library-group')?.getAttribute('aria-label'));
    try {
      await page.waitForSelector(`${WORKSPACE} .library-card[data-instance="quillon-rpg"][data-edition="light"]`);
      // Every install state read once, before the events come.
      await page.waitForFunction(() => window.__test.calls.filter(([name]) => name === 'install_state').length >= 6);
      assert.equal(await groupOf(), 'Disponibles para descargar');
      await page.evaluate(() => window.__test.emit('modpack-progress', { instance_uuid: 'quillon-rpg-light', fase: 'descarga', porcentaje: 40, mensaje: '[modpack] Descargando mods', manuales: [] }));
      assert.equal(await groupOf(), 'Disponibles para descargar');
      await page.evaluate(() => window.__test.emit('modpack-progress', { instance_uuid: 'quillon-rpg-light', fase: 'listo', porcentaje: 100, mensaje: '[modpack] Modpack listo', manuales: [] }));
      await page.waitForFunction(
        () => document.querySelector('.library-card[data-instance="quillon-rpg"][data-edition="light"]')?.closest('.library-group')?.getAttribute('aria-label') === 'Descargadas',
      );
      await page.setViewportSize({ width: 1280, height: 1500 });
      await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
      // On a screen of one device pixel per CSS pixel every card takes the 480-pixel copy of its key art.
      const cardPictures = await page.evaluate(() => [...document.querySelectorAll('.library-card img')].map((img) => img.currentSrc.replace(/^.*\/assets\//, '')));
      assert.equal(cardPictures.length, 6);
      for (const name of cardPictures) assert.match(name, /^[a-z-]+-480-[\w-]+\.webp$/);
      const path = join(kit.outDir, 'library-progress.png');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path, animations: 'disabled' });
      console.log(`screenshot: ${path}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });


  const OPEN_STATUS = {
    servers: ['cobble', 'rpg', 'vanilla'].map((key) => ({ id: `quillon-${key}`, key, name: key, state: 'Abierto', online: true, can_play: true })),
  };

  it('Play prepares with the bar up; "Pausar" asks the core to pause and the bar offers "Reanudar"', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/public/status', { json: OPEN_STATUS });
    server.answer('GET', '/v1/servers/ping', { json: { reachable: true } });
    const { context, page, errors } = await kit.openPage({
      allowOrigins: [server.url],
      shell: {
        commands: {
          instances: [],
          install_state: { status: 'not_installed', downloaded: false, progress: 0, message: 'No instalado' },
          prepare_instance: 'pending',
          control_instance_download: null,
        },
        storage: { 'quillon-settings': quietSettings({ backendUrl: server.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });
    try {
      // The cobble server's full edition: its card, or the featured card when it is the featured one.
      await page
        .locator(`${WORKSPACE} .library-card[data-instance="quillon-cobble"][data-edition="full"] .library-card__open, ${WORKSPACE} .library-featured[data-instance="quillon-cobble"] button:text-is("Ver instancia")`)
        .first()
        .click();
      await page.waitForSelector(`${WORKSPACE} [data-page="detail"]`);
      await pressPlayUntil(page, page.getByRole('button', { name: 'Jugar', exact: true }), () =>
        page.evaluate(() => window.__test.calls.some(([name]) => name === 'prepare_instance')),
      );
      const bar = page.getByRole('region', { name: 'Descarga en curso' });
      await bar.waitFor();
      const pause = bar.getByRole('button', { name: 'Pausar' });
      await page.waitForFunction(() => !document.querySelector('.download-bar button')?.disabled);
      assert.match(await bar.locator('strong').textContent(), /^COBBLE QUILLON · Completa · \d+%$/);
      await pause.click();
      await page.waitForFunction(() => window.__test.calls.some(([name]) => name === 'control_instance_download'));
      const controls = await page.evaluate(() => window.__test.calls.filter(([name]) => name === 'control_instance_download'));
      assert.deepEqual(controls, [['control_instance_download', { installationId: 'quillon-cobble', action: 'pause' }]]);
      await bar.getByRole('button', { name: 'Reanudar' }).waitFor();
      assert.equal(await bar.locator('.download-bar__line').textContent(), 'Descarga pausada');
      const path = join(kit.outDir, 'download-bar.png');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path, animations: 'disabled' });
      console.log(`screenshot: ${path}`);
      // The preparation ends ready; the launch is refused by the shell and Play ends in an error state.
      await page.evaluate(() => window.__test.settle('prepare_instance', { status: 'ready', progress: 100, message: 'Instancia lista', downloaded: true }));
      await bar.waitFor({ state: 'detached' });
      assert.equal(await page.locator('[data-install-message]').count(), 1);
      assert.notEqual(await page.locator('[data-install-message]').textContent(), 'Instancia lista');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
