// Browser tests of the downloads page on the real build, beside the page tour (pages.e2e.mjs): ctest runs
// each file of this folder as an entry of its own (ui.e2e.page.<name>). Each file starts its own kit
// (screenshots "<name>.png" in QUILLON_E2E_OUT) and fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startFakeBackend } from '../fake-backend.mjs';
import { DOWNLOAD_CATALOGUE_URL, STORED_PROFILE, quietSettings, startKit } from '../kit.mjs';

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
const INSTALLED = { status: 'ready', downloaded: true, progress: 100, message: 'Instancia lista' };
const NOT_INSTALLED = { status: 'not_installed', downloaded: false, progress: 0, message: 'No instalado' };

describe('downloads page', () => {
  it('the installed rpg light edition: removal confirmed, remove_download sent, the card back to "Próximamente" with the new state', async () => {
    const { context, page, errors, blocked } = await kit.openPage({
      allowOrigins: [backend.url],
      routes: {
        [DOWNLOAD_CATALOGUE_URL]: { type: 'application/json', body: JSON.stringify({ actualizado: '2026-12-01' }), headers: { 'Access-Control-Allow-Origin': '*' } },
      },
      shell: {
        commands: {
          instances: [],
          install_state: { byEdition: { 'quillon-rpg/light': INSTALLED }, otherwise: NOT_INSTALLED },
          remove_download: 'pending',
        },
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });
    const action = (id) => page.locator(`${WORKSPACE} [data-download="${id}"] .downloads-card__actions button`);
    try {
      await page.waitForSelector('[data-screen="shell"]');
      // Every install state read once before the page opens.
      await page.waitForFunction(() => window.__test.calls.filter(([name]) => name === 'install_state').length >= 6);
      await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Descargas', exact: true }).click();
      await page.waitForSelector(`${WORKSPACE} [data-page="downloads"]`);
      await page.waitForSelector(`${WORKSPACE} [data-catalog-live]`);
      assert.equal(await page.locator('[data-catalog-date]').textContent(), ' Actualizado: 2026-12-01');
      assert.equal(await action('modpack-rpg-light').textContent(), 'Eliminar descarga');
      assert.equal(await action('modpack-rpg-completa').textContent(), 'Incluido en el launcherPróximamente');
      assert.equal(await page.locator(`${WORKSPACE} .downloads-card__actions button:text-is("Eliminar descarga")`).count(), 1);

      await page.setViewportSize({ width: 1280, height: 1100 });
      // Away from the rail, whose tooltip would cover the header.
      await page.mouse.move(1200, 1050);
      await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete && img.naturalWidth > 0), WORKSPACE);
      const path = join(kit.outDir, 'downloads.png');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path, animations: 'disabled' });
      console.log(`screenshot: ${path}`);

      let question;
      page.once('dialog', (dialog) => {
        question = dialog.message();
        void dialog.accept();
      });
      await action('modpack-rpg-light').click();
      await page.waitForFunction(() => window.__test.calls.some(([name]) => name === 'remove_download'));
      assert.equal(question, '¿Eliminar la descarga de RPG Quillon — Light? Se borrarán también los mundos y ajustes guardados en esta edición.');
      const sent = await page.evaluate(() => window.__test.calls.filter(([name]) => name === 'remove_download'));
      assert.deepEqual(sent, [['remove_download', { installationId: 'quillon-rpg-light' }]]);
      assert.equal(await action('modpack-rpg-light').textContent(), 'Eliminando…');
      assert.equal(await action('modpack-rpg-light').isDisabled(), true);

      await page.evaluate((state) => window.__test.settle('remove_download', state), NOT_INSTALLED);
      await page.waitForFunction(
        () => document.querySelector('[data-download="modpack-rpg-light"] .downloads-card__actions button')?.textContent === 'Incluido en el launcherPróximamente',
      );
      assert.equal(await page.locator(`${WORKSPACE} .downloads-card__actions button:text-is("Eliminar descarga")`).count(), 0);
      assert.equal(await page.locator(`${WORKSPACE} [role="alert"]`).count(), 0);
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }
  });
});
