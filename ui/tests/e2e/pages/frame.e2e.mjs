// Browser tests of what a player meets around the pages, in Spanish, English and French, on the real build,
// beside the page tour (pages.e2e.mjs): the servers' state when it cannot be read, the access-code dialog,
// the skins stage when the player's texture cannot load, the memory notes, the help page's Discord buttons
// and a report the back-end refuses. ctest runs each file of this folder as an
// entry of its own (ui.e2e.page.<name>). Screenshots "frame-<name>.png" land in QUILLON_E2E_OUT.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, loadTables, quietSettings, stageCoverage, startKit } from '../kit.mjs';

let kit;
let tables;

before(async () => {
  kit = await startKit({ shotPrefix: 'frame-' });
  tables = await loadTables();
});

after(async () => {
  await kit?.close();
});

const WORKSPACE = '.workspace';
const LANGUAGES = ['es', 'en', 'fr'];
const say = (language, spanish) => (language === 'es' ? spanish : (tables[language].table[spanish] ?? spanish));
// Nothing listens there, and the kit aborts every request outside the page's origin besides.
const NO_BACKEND = 'http://127.0.0.1:9';
const SKIN_URL = 'https://textures.minecraft.net/texture/5c1a9e0b7d';
const FAILING = { status: 503, type: 'text/plain', body: '' };

// A signed-in player whose back-end cannot be reached; `routes` answers outside hosts (the kit's avatar
// pictures otherwise), `commands` adds or replaces the shell's answers.
function openPlayer(language, { commands = {}, routes = {}, viewport } = {}) {
  return kit.openPage({
    routes,
    viewport,
    shell: {
      commands: {
        instances: { fail: `error sending request for url (${NO_BACKEND}/v1/instances)` },
        install_state: { status: 'not_installed', downloaded: false, progress: 0, message: 'No instalado' },
        ...commands,
      },
      storage: {
        'quillon-settings': quietSettings({ backendUrl: NO_BACKEND, language }),
        'quillon-auth-profile': JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: { ...PROFILE, skin_url: SKIN_URL, skin_variant: 'classic' } }),
        'quillon-recently-played-instances': JSON.stringify(['quillon-cobble']),
      },
    },
  });
}

const rail = (page, language, spanish) =>
  page.getByRole('navigation', { name: say(language, 'Navegación principal') }).getByRole('button', { name: say(language, spanish), exact: true });

describe('around the pages, in three languages', () => {
  it('offline, the servers read as unknown: no closed pill and no player count', async () => {
    for (const language of LANGUAGES) {
      const { context, page, errors } = await openPlayer(language);
      try {
        const pills = page.locator(`${WORKSPACE} .server-state-pill`);
        await page.locator(`${WORKSPACE} .library-card`).first().waitFor();
        // The built-in status stands in once the status request has failed.
        await page.waitForFunction((region) => document.querySelectorAll(`${region} .server-state-pill.is-unknown`).length > 0, WORKSPACE);
        const shown = await pills.evaluateAll((all) => all.map((pill) => [pill.className, pill.textContent]));
        assert.ok(shown.length >= 6, `${language}: ${shown.length} pills`);
        for (const [className, text] of shown) {
          assert.equal(className, 'server-state-pill is-unknown', language);
          assert.equal(text, say(language, 'Estado desconocido'), language);
        }
        assert.equal(await page.locator(`${WORKSPACE} .player-count`).count(), 0, language);
        const text = await page.locator(WORKSPACE).textContent();
        for (const closed of ['Cerrado', 'Closed', 'Fermé', ' jugadores', ' players', ' joueurs']) assert.ok(!text.includes(closed), `${language}: "${closed}" shown`);
        if (language === 'es') await kit.shoot(page, 'library-offline');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it('the access-code dialog: Escape and any navigation close it, and it opens empty each time', async () => {
    for (const language of LANGUAGES) {
      const { context, page, errors } = await openPlayer(language);
      const dialog = page.locator('.workspace-layer [role="dialog"]');
      const input = dialog.locator('input');
      const open = async () => {
        await page.locator(`${WORKSPACE} .library__action[title]`).last().click();
        await input.waitFor();
        assert.equal(await input.evaluate((element) => element === document.activeElement), true, `${language}: the field has the focus`);
      };
      try {
        await page.waitForSelector('[data-screen="shell"]');
        await open();
        await page.keyboard.type('XYZ-999');
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        await open();
        assert.equal(await input.inputValue(), '', language);
        await page.keyboard.type('XYZ-999');
        assert.equal(await input.inputValue(), 'XYZ-999', language);

        // The rail stays usable under the dialog: another page closes it.
        await rail(page, language, 'Tienda').click();
        await page.waitForSelector(`${WORKSPACE} [data-page="store"]`);
        assert.equal(await dialog.count(), 0, language);
        await rail(page, language, 'Inicio').click();
        await open();
        assert.equal(await input.inputValue(), '', language);
        // So does the rail's button of the page already shown.
        await page.keyboard.type('ABC');
        await rail(page, language, 'Inicio').click();
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("the skins stage shows the player's picture, not a stand-in skin, when the texture cannot load", async () => {
    const picture = `https://mc-heads.net/player/${PROFILE.id}/180`;
    for (const language of LANGUAGES) {
      // Online: the texture host fails, the avatar service answers the player's picture (the kit's default).
      const online = await openPlayer(language, { routes: { 'https://textures.minecraft.net/**': FAILING } });
      try {
        await online.page.waitForSelector('[data-screen="shell"]');
        await rail(online.page, language, 'Skins').click();
        const fallback = online.page.locator(`${WORKSPACE} .skins-page__model .minecraft-skin-preview.is-fallback img.minecraft-skin-preview__fallback`);
        await fallback.waitFor();
        assert.equal(await fallback.getAttribute('src'), picture, language);
        await online.page.waitForFunction((element) => element.complete && element.naturalWidth > 0, await fallback.elementHandle());
        // The model is not drawn in some other skin meanwhile.
        assert.ok((await stageCoverage(online.page)) < 0.001, language);
        if (language === 'es') await kit.shoot(online.page, 'skins-picture');
        assert.deepEqual(online.errors, []);
      } finally {
        await online.context.close();
      }
    }
    // Offline, where the picture fails too, the stand-in skin is worn: offline.e2e.mjs.
  });

  it('the memory notes leave memory to the system, not to Windows', async () => {
    for (const language of LANGUAGES) {
      const { context, page, errors } = await openPlayer(language, { commands: { system_memory_info: { total_mb: 16000, min_mb: 1024, step_mb: 512 }, java_installations: [] } });
      try {
        await page.waitForSelector('[data-screen="shell"]');
        await rail(page, language, 'Ajustes').click();
        const settings = page.locator(`${WORKSPACE} [data-page="settings"]`);
        await settings.waitFor();
        const note = say(language, 'Cobble Light y Completa necesitan al menos 5 GB asignados; con 3 GB pueden cerrarse por RAM insuficiente. RPG Light recomienda 2 - 3 GB. Deja memoria libre para el sistema.');
        await page.waitForFunction(([selector, wanted]) => document.querySelector(selector)?.textContent.includes(wanted), [`${WORKSPACE} [data-page="settings"]`, note]);
        assert.doesNotMatch(await settings.textContent(), /Windows/, language);

        await rail(page, language, 'Ayuda').click();
        const help = page.locator(`${WORKSPACE} [data-page="help"]`);
        await help.waitFor();
        await help.locator('details summary').nth(2).click();
        const step = say(language, 'Sube un poco la RAM y deja memoria libre para el sistema y las demás aplicaciones.');
        await page.waitForFunction(([selector, wanted]) => document.querySelector(selector)?.textContent.includes(wanted), [`${WORKSPACE} [data-page="help"]`, step]);
        assert.doesNotMatch(await help.textContent(), /Windows/, language);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("the help page's Discord buttons are all of one height, at both window sizes", async () => {
    for (const viewport of [{ width: 1280, height: 720 }, { width: 960, height: 600 }]) {
      for (const language of LANGUAGES) {
        const { context, page, errors } = await openPlayer(language, { viewport });
        try {
          await page.waitForSelector('[data-screen="shell"]');
          await rail(page, language, 'Ayuda').click();
          const buttons = page.locator(`${WORKSPACE} [data-discord]`);
          await buttons.first().waitFor();
          await page.waitForFunction(([selector, wanted]) => document.querySelector(selector)?.textContent.startsWith(wanted), [`${WORKSPACE} [data-discord]`, say(language, 'Pedir ayuda')]);
          const heights = await buttons.evaluateAll((all) => all.map((button) => button.getBoundingClientRect().height));
          assert.equal(heights.length, 4);
          assert.ok(Math.max(...heights) - Math.min(...heights) < 0.5, `${language} ${viewport.width}: ${heights.join(', ')}`);
          if (language === 'fr') await kit.shoot(page, `help-fr-${viewport.width}`);
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      }
    }
  });

  it("a report the back-end refuses: the player reads a sentence, the core's words go to the log", async () => {
    const draft = {
      draft_id: '1c0b57aa-7a44-4f0e-9d3b-2e6f8a1c0b57',
      payload: { description: 'Se cierra.', instance_id: '', server: 'Launcher', edition: 'full', player_name: 'Arboleda', attach_logs: false, launcher_version: '0.1.26', os: 'linux x86_64', ram_mb: 15872, cpu: 'x86_64', logs: {} },
      bytes: 512,
    };
    const sentence =
      'Los reportes solo se envían al soporte oficial de QUILLON y este launcher usa otro backend. Pide ayuda en el Discord de tu servidor.';
    for (const language of LANGUAGES) {
      const { context, page, errors } = await openPlayer(language, { commands: { prepare_report: draft, send_report: { fail: 'API de soporte inválida' } } });
      const logged = [];
      page.on('console', (message) => logged.push(message.text()));
      try {
        await page.waitForSelector('[data-screen="shell"]');
        await rail(page, language, 'Ayuda').click();
        await page.locator(`${WORKSPACE} .help__report`).click();
        const dialog = page.getByRole('dialog', { name: say(language, 'Reportar un problema') });
        await dialog.locator('textarea').fill('Se cierra.');
        await dialog.locator('form button[type="submit"]').click();
        const send = dialog.getByRole('button', { name: say(language, 'Enviar reporte') });
        await send.click();
        const alert = dialog.getByRole('alert');
        await page.waitForFunction((element) => element.textContent !== '', await alert.elementHandle());
        assert.equal(await alert.textContent(), say(language, sentence), language);
        assert.ok(!(await dialog.textContent()).includes('API de soporte'), language);
        assert.ok(logged.some((line) => line.includes('send_report') && line.includes('API de soporte inválida')), `${language}: ${logged.join(' | ')}`);
        if (language === 'en') await kit.shoot(page, 'report-refused-en');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });
});
