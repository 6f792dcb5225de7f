// Browser tests of a signed-in player with no network, on the real build, beside the page tour
// (pages.e2e.mjs): the back-end address answers nothing and every outside host fails, as on a machine
// without a connection. ctest runs each file of this folder as an entry of its own (ui.e2e.page.<name>).
// Screenshots "offline-<name>.png" land in QUILLON_E2E_OUT. The last test runs the page served by
// quillon-ui-host against the real dispatcher (QUILLON_UI_HOST, set by ctest when the host is built).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openHostPage, startHostWithHome } from '../host.mjs';
import { startFakeBackend } from '../fake-backend.mjs';
import { PROFILE, quietSettings, startKit, waitForDrawnStage } from '../kit.mjs';

let kit;

before(async () => {
  kit = await startKit({ shotPrefix: 'offline-' });
});

after(async () => {
  await kit?.close();
});

const WORKSPACE = '.workspace';
// Nothing listens there, and the kit aborts every request outside the page's origin besides.
const NO_BACKEND = 'http://127.0.0.1:9';
const SKIN_HTTP = 'http://textures.minecraft.net/texture/5c1a9e0b7d';
const OFFLINE_PROFILE = JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: { ...PROFILE, skin_url: SKIN_HTTP, skin_variant: 'classic' } });
const FAILING = { status: 503, type: 'text/plain', body: '' };
// The hosts the kit answers with pictures of its own fail too.
const OFFLINE_ROUTES = Object.fromEntries(
  ['https://crafatar.com/**', 'https://mc-heads.net/**', 'https://minotar.net/**', 'https://assets.mcasset.cloud/**'].map((pattern) => [pattern, FAILING]),
);
const TRANSPORT_FAILURE = `error sending request for url (${NO_BACKEND}/v1/instances/claim)`;

function openOffline({ commands = {}, language, viewport, initScript } = {}) {
  return kit.openPage({
    routes: OFFLINE_ROUTES,
    viewport,
    initScript,
    shell: {
      commands: {
        instances: { fail: `error sending request for url (${NO_BACKEND}/v1/instances)` },
        install_state: { status: 'not_installed', downloaded: false, progress: 0, message: 'No instalado' },
        claim_instance_code: { fail: TRANSPORT_FAILURE },
        ...commands,
      },
      storage: {
        'quillon-settings': quietSettings({ backendUrl: NO_BACKEND, language }),
        'quillon-auth-profile': OFFLINE_PROFILE,
        // Played before: the library features it.
        'quillon-recently-played-instances': JSON.stringify(['quillon-cobble']),
      },
    },
  });
}

const rail = (page, name) => page.getByRole('navigation').getByRole('button', { name, exact: true });

// The look of a control: pointer, colours, and whether the pointer over it changes its face.
async function lookOf(page, locator) {
  const read = () => locator.evaluate((element) => {
    const style = getComputedStyle(element);
    return { cursor: style.cursor, color: style.color, background: style.backgroundColor, border: style.borderColor };
  });
  await page.mouse.move(0, 700);
  const resting = await read();
  await locator.hover({ force: true });
  const hovered = await read();
  await page.mouse.move(0, 700);
  return { resting, hovered };
}

describe('offline, signed in', () => {
  it('disabled buttons of every kind have no pointer, a muted face and no change under the pointer', async () => {
    const { context, page, errors } = await openOffline();
    try {
      const muted = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--text-muted)';
        document.body.append(probe);
        const color = getComputedStyle(probe).color;
        probe.remove();
        return color;
      });
      const play = page.locator(`${WORKSPACE} .library-featured__play`);
      // Without the server status the featured card cannot be played. The built-in status stands in once the
      // status request has failed, which on a busy machine can be after the card is drawn.
      await page.locator(`${WORKSPACE} .library-featured__play:disabled`).waitFor();
      assert.equal(await play.isDisabled(), true);
      // An enabled button beside it keeps its pointer: the disabled look is not every button's look.
      assert.equal((await lookOf(page, page.locator(`${WORKSPACE} .library-featured button`, { hasText: 'Ver instancia' }))).resting.cursor, 'pointer');
      const looks = [['featured play (primary)', await lookOf(page, play)]];
      await kit.shoot(page, 'library');

      await rail(page, 'Ajustes').click();
      const save = page.locator(`${WORKSPACE} .settings-page__save`);
      await save.waitFor();
      assert.equal(await save.isDisabled(), true);
      looks.push(['settings save (primary)', await lookOf(page, save)]);

      await rail(page, 'Descargas').click();
      const soon = page.locator(`${WORKSPACE} .page-button.downloads-soon`).first();
      await soon.waitFor();
      assert.equal(await soon.isDisabled(), true);
      looks.push(['downloads page button', await lookOf(page, soon)]);

      for (const [name, { resting, hovered }] of looks) {
        assert.notEqual(resting.cursor, 'pointer', name);
        assert.equal(resting.color, muted, name);
        assert.deepEqual(hovered, resting, name);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('the claim dialog shows the network sentence, and the install status reads in English and French', async () => {
    for (const [language, network, notInstalled] of [
      [undefined, 'No se pudo conectar con el servidor. Revisa tu conexión e intenta de nuevo.', 'No instalado'],
      ['en', 'Could not connect to the server. Check your connection and try again.', 'Not installed'],
      ['fr', 'Impossible de se connecter au serveur. Vérifie ta connexion et réessaie.', 'Non installée'],
    ]) {
      const { context, page, errors } = await openOffline({ language });
      try {
        await page.locator(`${WORKSPACE} .library__action`).first().waitFor();
        await page.locator(`${WORKSPACE} .library__action[title]`).last().click();
        const dialog = page.locator('.workspace-layer [role="dialog"]');
        await dialog.locator('input').fill('EVENTO-7F3A');
        await dialog.locator('button[type="submit"]').click();
        const feedback = dialog.locator('.dialog__feedback');
        await page.waitForFunction((element) => element.textContent !== '', await feedback.elementHandle());
        assert.equal(await feedback.textContent(), network, language);
        assert.doesNotMatch(await page.locator('#root').textContent(), /error sending request/i);
        await dialog.locator('button[type="button"]').last().click();

        await page.locator(`${WORKSPACE} .library-featured button`).nth(1).click();
        const status = page.locator(`${WORKSPACE} [data-install-message]`);
        await status.waitFor();
        assert.equal(await status.textContent(), notInstalled, language);
        if (language) await kit.shoot(page, `status-${language}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("the skins stage draws the model in the launcher's own skin when neither the player's texture nor the player's picture can load", async () => {
    const { context, page, errors } = await openOffline();
    const asked = [];
    page.on('request', (request) => {
      if (request.url().includes('textures.minecraft.net')) asked.push(request.url());
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await rail(page, 'Skins').click();
      const stage = page.locator(`${WORKSPACE} .skins-page__model`);
      await stage.waitFor();
      // Drawn: a good share of the stage's canvas is covered.
      await waitForDrawnStage(page);
      assert.equal(await stage.locator('.is-fallback').count(), 0);
      // The player's texture was asked for over https only.
      assert.ok(asked.length > 0);
      for (const url of asked) assert.match(url, /^https:\/\/textures\.minecraft\.net\/texture\/5c1a9e0b7d$/);
      await kit.shoot(page, 'skins');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('the instance event stream waits 1 s, then twice as long each time, before opening again', async () => {
    // Every stream the page opens, with the moment it was opened.
    const recordStreams = () => {
      const Original = window.EventSource;
      window.__streams = [];
      window.EventSource = class extends Original {
        constructor(url, options) {
          super(url, options);
          if (String(url).includes('/v1/events')) window.__streams.push(performance.now());
        }
      };
    };
    const { context, page, errors } = await openOffline({ initScript: recordStreams });
    const requests = [];
    page.on('request', (request) => {
      if (request.url().includes('/v1/events')) requests.push(request.url());
    });
    try {
      await page.waitForFunction(() => window.__streams.length >= 5, null, { timeout: 120_000 });
      const opened = await page.evaluate(() => window.__streams.slice(0, 5));
      const gaps = opened.slice(1).map((at, index) => at - opened[index]);
      // A wait never ends early; a loaded machine may make one longer.
      [1000, 2000, 4000, 8000].forEach((wait, index) => assert.ok(gaps[index] >= wait - 5, `gaps ${gaps.join(', ')}`));
      // The browser does not reconnect a closed stream by itself: one request per stream opened.
      const streams = await page.evaluate(() => window.__streams.length);
      assert.ok(requests.length <= streams, `${requests.length} requests for ${streams} streams`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a failed report send shows its message above the send button, in view', async () => {
    const longDraft = {
      draft_id: '1c0b57aa-7a44-4f0e-9d3b-2e6f8a1c0b57',
      payload: {
        description: 'El juego se cierra al entrar.\n'.repeat(12),
        instance_id: 'quillon-cobble',
        server: 'COBBLE QUILLON',
        edition: 'full',
        player_name: 'Arboleda',
        attach_logs: true,
        launcher_version: '0.1.26',
        os: 'linux x86_64',
        ram_mb: 15872,
        cpu: 'x86_64; 8 núcleos lógicos',
        logs: { launcher: '[21:04:11] INFO preparando quillon-cobble', launch: '' },
      },
      bytes: 2048,
    };
    const failure = 'No se pudo enviar el reporte. Revisa tu conexión e intenta de nuevo.';
    const { context, page, errors } = await openOffline({
      viewport: { width: 1100, height: 620 },
      commands: { prepare_report: longDraft, send_report: { fail: failure } },
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await rail(page, 'Ayuda').click();
      await page.locator(`${WORKSPACE} button`, { hasText: 'Reportar un problema' }).click();
      const dialog = page.getByRole('dialog', { name: 'Reportar un problema' });
      await dialog.locator('textarea').fill('El juego se cierra al entrar.');
      await dialog.getByRole('button', { name: 'Revisar antes de enviar' }).click();
      const send = dialog.getByRole('button', { name: 'Enviar reporte' });
      await send.waitFor();
      // The player scrolls until the send button just shows at the dialog's lower edge, and presses it.
      await send.evaluate((button) => button.scrollIntoView({ block: 'end' }));
      assert.ok(await dialog.evaluate((element) => element.scrollHeight > element.clientHeight + 100), 'the dialog scrolls');
      await send.click();
      const alert = dialog.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.textContent(), failure);
      // Both the message and the button it belongs to show inside the dialog, without scrolling.
      await page.waitForFunction(
        (elements) =>
          elements.every((element) => {
            const box = element.getBoundingClientRect();
            const frame = element.closest('[role="dialog"]').getBoundingClientRect();
            return box.top >= frame.top && box.bottom <= frame.bottom && box.bottom <= window.innerHeight;
          }),
        [await alert.elementHandle(), await send.elementHandle()],
      );
      const [alertBox, sendBox] = [await alert.boundingBox(), await send.boundingBox()];
      assert.ok(alertBox.y + alertBox.height <= sendBox.y && sendBox.y - (alertBox.y + alertBox.height) < 40, 'the message sits just above the send button');
      await kit.shoot(page, 'report-error');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('small things: Tab never rests on the page body, the rail keeps the new page clear', async () => {
    const { context, page, errors } = await openOffline({ commands: { system_memory_info: { total_mb: 16000, recommended_max_mb: 12000, min_mb: 1024, step_mb: 512 }, java_installations: [] } });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      // The pointer stays on the rail button just pressed: its name does not cover the page's first lines.
      await rail(page, 'Ajustes').click();
      await page.waitForSelector(`${WORKSPACE} [data-page="settings"]`);
      assert.equal(await page.locator('.rail__button[aria-label="Ajustes"] + .rail__tooltip').evaluate((tip) => getComputedStyle(tip).opacity), '0');
      await page.locator('.rail__button[aria-label="Tienda"]').hover();
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.rail__button[aria-label="Tienda"] + .rail__tooltip')).opacity === '1');

      // Tab from the page's last control goes on to the window's first control, never to the body.
      const last = page.locator(`${WORKSPACE} [data-page="settings"] :is(button, input, select):not(:disabled)`).last();
      await last.focus();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Minimizar');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await last.evaluate((element) => element === document.activeElement), true);

      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('under quillon-ui-host with the real core: what a new player sees offline', { skip: process.env.QUILLON_UI_HOST ? false : 'QUILLON_UI_HOST is not set' }, async () => {
    const root = await mkdtemp(join(tmpdir(), 'quillon-offline-'));
    // The community API is the unreachable back-end itself: the player is offline, not on a stranger's host.
    const host = await startHostWithHome(root, ['--test-routes'], {
      QUILLON_ENDPOINT_COMMUNITY_API_HOST: new URL(NO_BACKEND).host,
    });
    let context;
    const withLanguage = (language) => ({
      'quillon-settings': quietSettings({ backendUrl: NO_BACKEND, language }),
      'quillon-auth-profile': OFFLINE_PROFILE,
      'quillon-recently-played-instances': JSON.stringify(['quillon-cobble']),
      // The social service was offered the last time, so the rail shows the chat.
      [`quillon:social:capabilities:${NO_BACKEND}`]: JSON.stringify({ enabled: true, configured: true, https_ready: true, features: ['chat', 'friends'], unavailable_reason: null }),
    });
    try {
      for (const language of ['es', 'en', 'fr']) {
        const opened = await openHostPage(kit.browser, host, withLanguage(language === 'es' ? undefined : language));
        context = opened.context;
        const { page, errors } = opened;
        const say = { es: (text) => text, en: (text) => ({ Chat: 'Chat', Skins: 'Skins' })[text] ?? text, fr: (text) => text }[language];
        const play = page.locator(`${WORKSPACE} .library-featured__play`);
        await play.waitFor();
        if (language === 'es') {
          // Chat first: its controls are styled although no other page was opened.
          await page.locator('.rail__button[aria-label="Chat"]').click();
          const filter = page.locator(`${WORKSPACE} .chat-inbox__filter`);
          await filter.waitFor();
          assert.equal(await filter.evaluate((element) => getComputedStyle(element).backgroundColor), 'rgb(8, 8, 8)');
          await kit.shoot(page, 'host-chat');
          await page.locator('.rail__button[aria-label="Inicio"]').click();
          // Disabled once the failed status request has put the built-in status in its place.
          await page.locator(`${WORKSPACE} .library-featured__play:disabled`).waitFor();
          const look = await lookOf(page, play);
          assert.equal(await play.isDisabled(), true);
          assert.notEqual(look.resting.cursor, 'pointer');
          assert.deepEqual(look.hovered, look.resting);
        }
        // The claim of a code goes to the real core, which cannot reach the back-end.
        await page.locator(`${WORKSPACE} .library__action[title]`).last().click();
        const dialog = page.locator('.workspace-layer [role="dialog"]');
        await dialog.locator('input').fill('EVENTO-7F3A');
        await dialog.locator('button[type="submit"]').click();
        const feedback = dialog.locator('.dialog__feedback');
        await page.waitForFunction((element) => element.textContent !== '', await feedback.elementHandle());
        assert.doesNotMatch(await page.locator('#root').textContent(), /error sending request/i);
        await kit.shoot(page, `host-claim-${language}`);
        await dialog.locator('button[type="button"]').last().click();
        // The detail page's status line from the real core's install state.
        await page.locator(`${WORKSPACE} .library-featured button`).nth(1).click();
        const status = page.locator(`${WORKSPACE} [data-install-message]`);
        await status.waitFor();
        assert.equal(await status.textContent(), { es: 'No instalado', en: 'Not installed', fr: 'Non installée' }[language]);
        if (language === 'es') {
          await page.locator(`.rail__button[aria-label="${say('Skins')}"]`).click();
          await waitForDrawnStage(page);
          await kit.shoot(page, 'host-skins');
        }
        assert.deepEqual(errors, []);
        await context.close();
        context = undefined;
      }
    } finally {
      await context?.close();
      await host.stop();
      await rm(root, { recursive: true, force: true });
    }
  });
});

// A store card beside pictured ones, with the back-end answering.
describe('store page', () => {
  it('a store card without a picture lines up with the cards beside it', async () => {
    const server = await startFakeBackend();
    const rank = (id, name, iconType) => ({
      id, name, badge: 'Rango', description: `Prefijo ${name} en el chat.`, serverLabel: 'COBBLE Quillon', category: 'rangos',
      purchaseUrl: 'https://quillon.tebex.io/package/5500', currency: 'USD', pricePermanent: 4.99, isRank: true, ...(iconType ? { iconType } : {}),
    });
    server.answer('GET', '/v1/store/catalog', {
      json: { fetched_at: new Date().toISOString(), products: [rank('cobble-rango-entrenador', 'Entrenador', 'crown'), rank('cobble-rango-nuevo', 'Nuevo'), rank('cobble-rango-maestro', 'Maestro', 'crown')] },
    });
    const { context, page, errors } = await kit.openPage({
      allowOrigins: [server.url],
      shell: {
        commands: { instances: [], install_state: { status: 'ready', downloaded: true, progress: 100 } },
        storage: { 'quillon-settings': quietSettings({ backendUrl: server.url }), 'quillon-auth-profile': OFFLINE_PROFILE },
      },
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await rail(page, 'Tienda').click();
      await page.waitForSelector(`${WORKSPACE} .store-card[data-product="cobble-rango-nuevo"]`);
      await page.waitForFunction(() => [...document.querySelectorAll('.store-card img')].every((img) => img.complete));
      const cards = await page.$$eval(`${WORKSPACE} .store-card`, (all) =>
        all.map((card) => ({ top: Math.round(card.getBoundingClientRect().top), name: Math.round(card.querySelector('.store-card__name').getBoundingClientRect().top), pictured: card.querySelector('.store-card__picture') !== null })),
      );
      assert.deepEqual(cards.map((card) => card.pictured), [true, false, true]);
      assert.equal(new Set(cards.map((card) => card.top)).size, 1, 'one row');
      assert.equal(new Set(cards.map((card) => card.name)).size, 1, JSON.stringify(cards));
      await kit.shoot(page, 'store');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
