// Browser tests of the instance page, beside the page tour (pages.e2e.mjs): ctest runs each file
// of this folder as an entry of its own (ui.e2e.page.<name>). Each file starts its own kit (screenshots "<name>.png"
// in QUILLON_E2E_OUT) and fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { STORED_PROFILE, loadTables, quietSettings, startKit } from '../kit.mjs';

let kit;
let backend;
let tables;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
  tables = await loadTables();
  backend = await startFakeBackend();
  // Every server open, so that the page shows its instances playable.
  backend.answer('GET', '/v1/public/status', {
    json: { servers: ['cobble', 'rpg', 'vanilla'].map((key) => ({ id: `quillon-${key}`, key, name: key, state: 'Abierto', online: true, can_play: true })) },
  });
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const WORKSPACE = '.workspace';
const INSTALLED = { status: 'ready', downloaded: true, progress: 100 };

// The scripted shell with the built-in instances, each installed; `commands` adds or replaces answers.
function openShell(commands = {}, language = undefined) {
  return kit.openPage({
    allowOrigins: [backend.url],
    shell: {
      commands: { instances: [], install_state: INSTALLED, ...commands },
      storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url, language }), 'quillon-auth-profile': STORED_PROFILE },
    },
  });
}

async function openDetail(page, uuid, edition = 'full') {
  await page.locator(`${WORKSPACE} .library-card[data-instance="${uuid}"][data-edition="${edition}"] .library-card__open`).click();
  await page.waitForSelector(`${WORKSPACE} [data-page="detail"][data-instance="${uuid}"]`);
  await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
}

describe('instance page', () => {
  it("says which instance and edition it shows, over the launcher's own key art too, in every language", async () => {
    const PRIVATE = { uuid: 'evento-7f3a', display_name: 'Evento 7F3A', available_editions: ['full'], default_edition: 'full', status: 'ready' };
    const word = { es: { full: 'Completa', light: 'Light' }, en: { full: 'Full', light: 'Light' }, fr: { full: 'Complète', light: 'Light' } };
    for (const language of ['es', 'en', 'fr']) {
      const { context, page, errors, blocked } = await openShell({ instances: [PRIVATE] }, language);
      try {
        for (const [uuid, edition, name] of [['quillon-cobble', 'light', 'Cobble Quillon'], ['quillon-rpg', 'full', 'RPG Quillon'], ['evento-7f3a', 'full', 'Evento 7F3A']]) {
          await openDetail(page, uuid, edition);
          const heading = page.locator(`${WORKSPACE} h1#page-title-detail`);
          await page.waitForFunction(([selector, wanted]) => document.querySelector(selector)?.textContent === wanted, [`${WORKSPACE} h1#page-title-detail`, `${name}${word[language][edition]}`]);
          // Drawn on the page, in full, not only read out.
          const box = await heading.boundingBox();
          assert.ok(box.width > 150 && box.height > 24 && box.y > 38, `${language} ${uuid}: ${JSON.stringify(box)}`);
          assert.equal(await heading.evaluate((element) => getComputedStyle(element).clip), 'auto');
          if (uuid === 'quillon-cobble' && language === 'en') await kit.shoot(page, 'detail-named-en');
          await page.getByRole('button', { name: tables[language]?.table['Volver a Instancias'] ?? 'Volver a Instancias' }).click();
          await page.waitForSelector(`${WORKSPACE} [data-page="home"]`);
        }
        assert.deepEqual(errors, []);
        assert.deepEqual(blocked, []);
      } finally {
        await context.close();
      }
    }
  });

  it('the vanilla server: the Bedrock card copies the address and port and hands the link to the shell', async () => {
    const { context, page, errors, blocked } = await openShell({ open_external_url: null });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: kit.origin });
    try {
      await openDetail(page, 'quillon-vanilla');
      const card = page.getByRole('region', { name: 'Conexión Bedrock' });
      await card.waitFor();
      await kit.shoot(page, 'detail-vanilla');

      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      // A confirmation shows for 2 s, which a loaded machine can spend before the page is read again: the page
      // notes each button that showed it as it is drawn.
      await card.evaluate((element) => {
        window.__confirmed = new Set();
        new MutationObserver(() => {
          for (const button of element.querySelectorAll('[data-copy]')) if (button.textContent === '¡Copiado!') window.__confirmed.add(button.dataset.copy);
        }).observe(element, { subtree: true, childList: true, characterData: true });
      });
      const confirmed = (which) => page.waitForFunction((name) => window.__confirmed.has(name), which);
      await card.getByRole('button', { name: 'Copiar IP' }).click();
      await confirmed('host');
      assert.equal(await clipboard(), 'vanilla.ferncastwood.com');
      await card.getByRole('button', { name: 'Copiar Puerto' }).click();
      await confirmed('port');
      assert.equal(await clipboard(), '19132');
      // The confirmation moved: the address button reads as before.
      assert.equal(await card.locator('[data-copy="host"]').textContent(), 'Copiar IP');

      await card.getByRole('button', { name: 'Agregar a Minecraft Bedrock' }).click();
      await page.waitForFunction(() => window.__test.calls.some(([name]) => name === 'open_external_url'));
      const opened = await page.evaluate(() => window.__test.calls.filter(([name]) => name === 'open_external_url'));
      assert.deepEqual(opened, [['open_external_url', { url: 'minecraft://?addExternalServer=Vanilla%20Quillon|vanilla.ferncastwood.com:19132' }]]);
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }
  });

  it('an instance that needs Microsoft: an enabled "Requiere Microsoft" with a lock; pressing it puts the refusal in the status line', async () => {
    const locked = {
      uuid: 'evento-7f3a',
      display_name: 'Evento 7F3A',
      available_editions: ['full'],
      default_edition: 'full',
      status: 'ready',
      access_locked: true,
      access_lock_reason: 'premium_required',
      updated_at: '2026-09-15T18:30:00.000Z',
    };
    const { context, page, errors, blocked } = await openShell({ instances: [locked] });
    try {
      await openDetail(page, 'evento-7f3a');
      const play = page.locator('.detail-launch__play');
      assert.deepEqual([await play.textContent(), await play.isEnabled(), await play.getAttribute('data-icon')], ['Requiere Microsoft', true, 'lock']);
      assert.equal(await page.locator('.detail-launch__line').textContent(), 'Inicia sesión con una cuenta de Microsoft que tenga Minecraft.');
      await play.click();
      await page.waitForFunction(() => document.querySelector('.detail-launch')?.classList.contains('is-error'));
      assert.equal(await page.locator('.detail-launch__line').textContent(), 'Esta instancia solo está disponible con una cuenta de Microsoft que tenga Minecraft.');
      // Refused before anything reached the core.
      assert.equal(await page.evaluate(() => window.__test.calls.filter(([name]) => name === 'prepare_instance' || name === 'launch_instance').length), 0);
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }
  });

  it('a preparation stopped by manual downloads: the error line without a percentage or bar, the list, its buttons and the report dialog', async () => {
    const { context, page, errors, blocked } = await openShell({ modpack_open_manual_pages: null, modpack_open_manual_folder: null });
    try {
      await openDetail(page, 'quillon-cobble');
      await page.evaluate(() =>
        window.__test.emit('modpack-progress', {
          instance_uuid: 'quillon-cobble',
          fase: 'descarga_manual',
          porcentaje: 0,
          mensaje: '[modpack-manual] Faltan 2 archivos por descargar a mano',
          manuales: [{ file_name: 'create-0.5.1.jar', path: 'mods/create-0.5.1.jar' }, { path: 'mods/oculus-1.7.jar' }],
        }),
      );
      const group = page.getByRole('group', { name: 'Descargas manuales de CurseForge' });
      await group.waitFor();
      assert.equal(
        await page.locator('.detail-launch__line').textContent(),
        'Faltan mods que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a pulsar Jugar.',
      );
      assert.deepEqual(await group.locator('li').allTextContents(), ['create-0.5.1.jar', 'mods/oculus-1.7.jar']);
      assert.equal(await page.getByRole('progressbar').count(), 0);
      await kit.shoot(page, 'detail-error');
      const play = page.locator('.detail-launch__play');
      assert.deepEqual([await play.textContent(), await play.isEnabled()], ['Jugar', true]);

      await group.getByRole('button', { name: 'Abrir páginas' }).click();
      await group.getByRole('button', { name: 'Abrir carpeta' }).click();
      await page.waitForFunction(() => window.__test.calls.some(([name]) => name === 'modpack_open_manual_folder'));
      const manualCalls = await page.evaluate(() => window.__test.calls.filter(([name]) => name.startsWith('modpack_open_manual')));
      assert.deepEqual(manualCalls, [
        ['modpack_open_manual_pages', { instanceUuid: 'quillon-cobble', edition: 'full' }],
        ['modpack_open_manual_folder', { instanceUuid: 'quillon-cobble', edition: 'full' }],
      ]);

      await page.getByRole('button', { name: 'Reportar un problema' }).click();
      await page.getByRole('dialog').waitFor();
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }
  });
});
