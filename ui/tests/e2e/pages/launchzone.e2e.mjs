// Browser tests of the instance page's launch zone and the download bar while a game is started, in the three
// languages, with the scripted shell answering the commands and emitting the core's events: a failure of the
// core reads as a sentence for the player without a percentage, the progress card and the recommended memory
// tell one story before and after a game, and the bar of a ready instance neither offers a pause once the
// work is done nor hides Play. ctest runs this file as ui.e2e.page.launchzone.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { STORED_PROFILE, pressPlayUntil, quietSettings, startKit } from '../kit.mjs';

let kit;
let backend;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
  backend = await startFakeBackend();
  backend.answer('GET', '/v1/public/status', {
    json: { servers: ['cobble', 'rpg', 'vanilla'].map((key) => ({ id: `quillon-${key}`, key, name: key, state: 'Abierto', online: true, can_play: true })) },
  });
  backend.answer('GET', '/v1/servers/ping', { json: { reachable: true } });
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const WORKSPACE = '.workspace';
const LANGUAGES = ['es', 'en', 'fr'];
// The vanilla server's full edition, installed for its current release: Play goes straight to the launch.
const VANILLA_READY = { status: 'ready', downloaded: true, progress: 100, message: 'Instancia lista', release_id: 'rel-vanilla-v1', release_version: 1 };

function openShell(language, commands, viewport) {
  return kit.openPage({
    allowOrigins: [backend.url],
    viewport,
    shell: {
      // A preparation (Play again after a failure) finds the installation current.
      commands: { instances: [], install_state: VANILLA_READY, prepare_instance: VANILLA_READY, ...commands },
      storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url, language }), 'quillon-auth-profile': STORED_PROFILE },
    },
  });
}

// Play on the instance page, pressed until the page asks the core to launch.
const playUntilLaunchAsked = (page) =>
  pressPlayUntil(page, page.locator('.detail-launch__play'), () => page.evaluate(() => window.__test.calls.some(([name]) => name === 'launch_instance')));

async function openDetail(page, uuid) {
  await page.locator(`${WORKSPACE} .library-card[data-instance="${uuid}"][data-edition="full"] .library-card__open, ${WORKSPACE} .library-featured[data-instance="${uuid}"] .library-featured__actions .button:not(.library-featured__play)`).first().click();
  await page.waitForSelector(`${WORKSPACE} [data-page="detail"][data-instance="${uuid}"]`);
}

// The status line as the player reads it, and whether a progress bar is drawn.
const statusLine = (page) => page.evaluate(() => document.querySelector('.detail-launch__line')?.textContent.replace(/\s+/g, ' ').trim());
const hasTrack = (page) => page.evaluate(() => document.querySelector('.detail-launch [role="progressbar"]') !== null);

describe('a failure of the core on the instance page', () => {
  const REFUSED = {
    es: 'El modpack pide un archivo a un sitio que el launcher no permite. Avisa al equipo de QUILLON.',
    en: 'The modpack asks for a file from a site the launcher does not allow. Tell the QUILLON team.',
    fr: "Le modpack demande un fichier à un site que le launcher n'autorise pas. Préviens l'équipe QUILLON.",
  };
  const EXITED = {
    es: 'Minecraft se cerró inesperadamente (código 3)',
    en: 'Minecraft closed unexpectedly (code 3)',
    fr: "Minecraft s'est fermé de façon inattendue (code 3)",
  };
  const CORE_TEXT = '[modpack] Origen de descarga no permitido: 127.0.0.1';

  for (const language of LANGUAGES) {
    it(`${language}: a refused modpack download and a game's exit read as sentences, without a percentage or bar; the report carries the core's text`, async () => {
      const { context, page, errors, blocked } = await openShell(language, { launch_instance: { fail: CORE_TEXT } });
      try {
        await openDetail(page, 'quillon-vanilla');
        await playUntilLaunchAsked(page);
        await page.waitForFunction(() => document.querySelector('.detail-launch')?.classList.contains('is-error'));
        await page.waitForFunction((expected) => document.querySelector('.detail-launch__line')?.textContent.trim() === expected, REFUSED[language]);
        assert.equal(await statusLine(page), REFUSED[language]);
        assert.equal(await hasTrack(page), false);
        if (language === 'es') await kit.shoot(page, 'launch-refused-modpack');

        // The same failure as the sync reports it while it runs: the event, then the state the core recorded.
        await page.evaluate((text) => window.__test.emit('modpack-progress', { instance_uuid: 'quillon-vanilla', fase: 'error', porcentaje: 0, mensaje: text, manuales: [] }), CORE_TEXT);
        assert.equal(await statusLine(page), REFUSED[language]);
        assert.equal(await hasTrack(page), false);

        // The report dialog is filled with the core's own text.
        await page.locator('.detail-launch__report').click();
        const description = page.locator('.report-dialog textarea, [role="dialog"] textarea').first();
        await description.waitFor();
        assert.equal(await description.inputValue(), CORE_TEXT);
        await page.keyboard.press('Escape');
        await page.locator('[role="dialog"]').waitFor({ state: 'detached' }).catch(() => {});

        await page.evaluate(() =>
          window.__test.emit('minecraft-exited', { instance_uuid: 'quillon-vanilla', modpack_id: 'quillon-vanilla', exit_code: 3, success: false, elapsed_ms: 2267, crash_report: null }),
        );
        await page.waitForFunction((expected) => document.querySelector('.detail-launch__line')?.textContent.replace(/\s+/g, ' ').trim() === expected, EXITED[language]);
        assert.equal(await hasTrack(page), false);
        if (language === 'fr') await kit.shoot(page, 'launch-exited-fr');
        assert.deepEqual(errors, []);
        assert.deepEqual(blocked, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('the progress card and the recommended memory after a first game', () => {
  const WORLD = { uuid: 'mundo-arboleda', display_name: 'Mundo de Arboleda', available_editions: ['full'], default_edition: 'full', status: 'ready', updated_at: '2026-12-01T00:00:00.000Z' };
  const RENAMED = { ...WORLD, display_name: 'Mundo de Arboleda II' };
  const TEXTS = {
    es: { recommended: 'Recomendada (2 GB)', played: 'Menos de 1 min', last: 'Última vez: ' },
    en: { recommended: 'Recommended (2 GB)', played: 'Under 1 min', last: 'Last time: ' },
    fr: { recommended: 'Recommandée (2 Go)', played: "Moins d'1 min", last: 'Dernière fois : ' },
  };

  for (const language of LANGUAGES) {
    it(`${language}: one story and one recommendation before Play, after the game and after the list is read again`, async () => {
      const { context, page, errors } = await openShell(language, {
        instances: [WORLD],
        install_state: { status: 'ready', downloaded: true, progress: 100, message: 'Instancia lista' },
        instance_manifest: { instance_uuid: 'mundo-arboleda', memory_mb: 2048 },
        launch_instance: { instance_uuid: 'mundo-arboleda', pid: 4242, java_path: '/usr/bin/java', main_class: 'TestMain' },
      });
      const recommended = () => page.evaluate(() => document.querySelector('#detail-memory option')?.textContent);
      const progressCard = () =>
        page.evaluate(() => {
          const card = document.querySelectorAll('.detail-card')[1];
          return [card.querySelector('.detail-card__strong').textContent.trim(), card.querySelector('.detail-card__text').textContent];
        });
      try {
        await openDetail(page, 'mundo-arboleda');
        // The publisher's memory read ahead of Play.
        await page.waitForFunction((expected) => document.querySelector('#detail-memory option')?.textContent === expected, TEXTS[language].recommended);

        await playUntilLaunchAsked(page);
        const launched = await page.evaluate(() => window.__test.calls.find(([name]) => name === 'launch_instance')[1]);
        assert.equal(launched.memoryMb, 2048);
        await page.waitForFunction(() => document.querySelector('.download-bar') === null);
        await page.evaluate(() =>
          window.__test.emit('minecraft-exited', { instance_uuid: 'mundo-arboleda', modpack_id: 'mundo-arboleda', exit_code: 3, success: false, elapsed_ms: 2267, crash_report: null }),
        );
        await page.waitForFunction(() => document.querySelector('.detail-launch')?.classList.contains('is-error'));
        const [played, last] = await progressCard();
        assert.equal(played, TEXTS[language].played);
        assert.ok(last.startsWith(TEXTS[language].last), last);
        assert.equal(await recommended(), TEXTS[language].recommended);

        // The window comes back into focus when the game ends: the list is read again, without the memory. Its
        // reply is held, then given with the instance renamed, so that the page shows when it has drawn it.
        await page.evaluate(() => window.__test.answer('instances', 'pending'));
        const reads = await page.evaluate(() => window.__test.calls.filter(([name]) => name === 'instances').length);
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await page.waitForFunction((before) => window.__test.calls.filter(([name]) => name === 'instances').length > before, reads);
        await page.evaluate((record) => window.__test.settle('instances', [record]), RENAMED);
        await page.waitForFunction((name) => document.querySelector('#page-title-detail')?.textContent.startsWith(name), RENAMED.display_name);
        assert.equal(await recommended(), TEXTS[language].recommended);
        assert.deepEqual(await progressCard(), [played, last]);
        if (language === 'en') await kit.shoot(page, 'detail-after-first-game-en');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('the download bar of a ready instance', () => {
  const BAR_NAME = { es: 'Descarga en curso', en: 'Download in progress', fr: 'Téléchargement en cours' };
  const PAUSE = { es: 'Pausar', en: 'Pause', fr: 'Pause' };

  for (const language of LANGUAGES) {
    it(`${language}: once the modpack is up to date the bar offers nothing to pause, and Play is never under it`, async () => {
      const { context, page, errors } = await openShell(language, { launch_instance: 'pending' }, { width: 960, height: 600 });
      // Whether the play button's centre is the play button itself (nothing drawn over it).
      const playReachable = () =>
        page.evaluate(() => {
          const play = document.querySelector('.detail-launch__play');
          const box = play.getBoundingClientRect();
          const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return box.height > 0 && (top === play || play.contains(top));
        });
      try {
        await openDetail(page, 'quillon-vanilla');
        await playUntilLaunchAsked(page);
        const bar = page.getByRole('region', { name: BAR_NAME[language] });
        await bar.waitFor();
        // While the modpack is checked there is work to pause.
        await bar.getByRole('button', { name: PAUSE[language] }).waitFor();
        await page.evaluate(() => document.querySelector('.detail-launch__play').scrollIntoView({ block: 'end' }));
        assert.equal(await playReachable(), true);

        await page.evaluate(() =>
          window.__test.emit('modpack-progress', { instance_uuid: 'quillon-vanilla', fase: 'listo', porcentaje: 100, mensaje: '[modpack] Modpack 1.0.0 al día', manuales: [] }),
        );
        await page.waitForFunction(() => document.querySelector('.download-bar') !== null && document.querySelector('.download-bar button') === null);
        await page.evaluate(() => document.querySelector('.detail-launch__play').scrollIntoView({ block: 'end' }));
        assert.equal(await playReachable(), true);
        if (language === 'es') await kit.shoot(page, 'download-bar-ready');

        // The game started: the bar goes.
        await page.evaluate(() => window.__test.settle('launch_instance', { instance_uuid: 'quillon-vanilla', pid: 4242, java_path: '/usr/bin/java', main_class: 'TestMain' }));
        await bar.waitFor({ state: 'detached' });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
