// Browser tests of what the translator's whole-text tables cannot do alone, on the real build, beside the
// page tour (pages.e2e.mjs): dates and "how long ago" written in the page's language, labels that carry a
// name inside a sentence, the title bar and the rail, in Spanish, English and French. ctest runs
// each file of this folder as an entry of its own (ui.e2e.page.<name>).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { STORED_PROFILE, loadTables, quietSettings, startKit } from '../kit.mjs';

let kit;
let backend;
let tables;

// The moment the fixture's ages are counted from; the page reads its clock fixed there.
const NOW = Date.now();
const minutesAgo = (minutes) => new Date(NOW - minutes * 60_000).toISOString();
const user = (id, display_name, status) => ({ id, display_name, provider: 'microsoft', presence: { status, instance_name: null } });
const NUBE = user('u-nube', 'Nube', 'online');
const CEDRO = user('u-cedro', 'Cedro', 'online');
const PUBLISHED = '2026-11-07T15:00:00.000Z';
// An hour old: young enough to be shown.
const CATALOGUE_AT = new Date(NOW - 3_600_000).toISOString();

before(async () => {
  kit = await startKit({ shotPrefix: 'languages-' });
  tables = await loadTables();
  backend = await startFakeBackend();
  backend.answer('GET', '/v1/public/status', {
    json: { servers: ['cobble', 'rpg', 'vanilla'].map((key) => ({ id: `quillon-${key}`, key, name: key, state: 'Abierto', online: true, can_play: true })) },
  });
  backend.answer('GET', '/v1/servers/ping', { json: { reachable: true } });
  backend.answer('GET', '/v1/public/news', {
    json: { news: [{ id: 'n-1', title: 'Temporada nueva', content: 'Todo listo.', category: 'announcement', target_scope: 'all', published_at: PUBLISHED, pinned: false }] },
  });
  backend.answer('GET', '/v1/store/catalog', {
    json: {
      fetched_at: CATALOGUE_AT,
      stale: true,
      products: [{ id: 'cobble-rango-entrenador', name: 'Entrenador', description: 'Prefijo.', serverLabel: 'COBBLE Quillon', category: 'rangos', purchaseUrl: 'https://quillon.tebex.io/package/5501', currency: 'USD', pricePermanent: 4.99, isRank: true }],
    },
  });
  backend.answer('GET', '/v1/social/capabilities', { json: { enabled: true, configured: true, https_ready: true, features: ['chat', 'friends'], unavailable_reason: null } });
  backend.answer('GET', '/v1/social/friends', { json: { items: [NUBE] } });
  backend.answer('GET', '/v1/social/friend-requests', { json: { items: [{ id: 'r-cedro', user: CEDRO, created_at: minutesAgo(38) }], sent: [] } });
  backend.answer('GET', '/v1/social/conversations', {
    json: { items: [{ id: 'c-nube', kind: 'direct', title: 'Nube', peer: NUBE, last_message: null, unread_count: 0, muted: false, can_send: true }] },
  });
  backend.answer('GET', '/v1/social/conversations/c-nube/messages', { json: { items: [], next_cursor: null } });
  backend.answer('POST', '/v1/social/conversations/c-nube/read', { json: null });
  backend.answer('GET', '/v1/social/me', { json: { user: user('u-me', 'Arboleda', 'launcher'), settings: {}, restrictions: [] } });
  backend.answer('POST', '/v1/social/events-ticket', { json: { ticket: 'boleto-1' } });
  backend.answer('POST', '/v1/social/presence/heartbeat', { json: null });
  backend.stream('/v1/events');
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const WORKSPACE = '.workspace';
const LANGUAGES = ['es', 'en', 'fr'];
const say = (language, spanish) => (language === 'es' ? spanish : (tables[language].table[spanish] ?? spanish));
// French writes a no-break space before units and inside dates; compared as plain blanks.
const plain = (text) => String(text ?? '').replace(/\s/g, ' ');

// A signed-in player who played the cobble server two minutes ago, with the social service offered.
function openShell(language, commands = {}) {
  return kit.openPage({
    allowOrigins: [backend.url],
    fixedTime: NOW,
    shell: {
      commands: {
        instances: [],
        install_state: { status: 'not_installed', downloaded: false, progress: 0, message: 'No instalado' },
        ensure_social_session: null,
        social_request: { forward: true },
        ...commands,
      },
      storage: {
        'quillon-settings': quietSettings({ backendUrl: backend.url, language }),
        'quillon-auth-profile': STORED_PROFILE,
        'quillon-recently-played-instances': JSON.stringify(['quillon-cobble']),
        'quillon-instance-stats-v1:quillon-cobble': JSON.stringify({ playedMs: 600_000, lastPlayedAt: minutesAgo(2), lastPlayedEdition: 'full' }),
      },
    },
  });
}

const rail = (page, language) => page.getByRole('navigation', { name: say(language, 'Navegación principal') });

describe('the page in its language', () => {
  it('title bar, rail, the last game, news, store and instance dates, friends and chat labels, the download bar', async () => {
    const expected = {
      es: { minimize: 'Minimizar', home: 'Inicio', played: 'Última partida: hace 2 min', received: 'Recibida hace 38 min', composer: 'Mensaje para Nube', edition: 'Completa' },
      en: { minimize: 'Minimize', home: 'Home', played: 'Last played: 2 min ago', received: 'Received 38 min ago', composer: 'Message for Nube', edition: 'Full' },
      fr: { minimize: 'Réduire', home: 'Accueil', played: 'Dernière partie : il y a 2 min', received: 'Reçue il y a 38 min', composer: 'Message pour Nube', edition: 'Complète' },
    };
    for (const language of LANGUAGES) {
      const want = expected[language];
      const { context, page, errors, blocked } = await openShell(language, { prepare_instance: 'pending' });
      // How the browser writes a date in a language's conventions, for the page's dates to be compared with.
      const written = (at, locale, options) => page.evaluate(([text, name, form]) => new Intl.DateTimeFormat(name, form).format(new Date(text)), [at, locale, options]);
      const locale = { es: 'es-PE', en: 'en-GB', fr: 'fr-FR' }[language];
      try {
        await page.waitForSelector('[data-screen="shell"]');
        await rail(page, language).getByRole('button', { name: want.home, exact: true }).waitFor();
        const minimize = page.locator('.titlebar__control').first();
        assert.deepEqual([await minimize.getAttribute('aria-label'), await minimize.getAttribute('title')], [want.minimize, want.minimize], language);
        assert.equal(await page.locator('.rail__button[aria-current="page"] + .rail__tooltip').textContent(), want.home, language);

        // The featured card: how long ago the last game was.
        const played = page.locator(`${WORKSPACE} .library-featured__played`);
        await played.waitFor();
        assert.equal(plain(await played.textContent()), want.played, language);

        // The news card's date.
        const newsDate = page.locator(`${WORKSPACE} .news-card[data-news="n-1"] .news-card__date`);
        await newsDate.waitFor();
        assert.equal(plain(await newsDate.textContent()), plain(await written(PUBLISHED, locale, { day: 'numeric', month: 'short', year: 'numeric' })), language);

        // The friends panel: the age of a received request.
        await page.locator('.library__action', { hasText: say(language, 'Amigos') }).filter({ hasText: '1' }).waitFor();
        await page.locator('.library__action', { hasText: say(language, 'Amigos') }).click();
        const panel = page.getByRole('dialog', { name: say(language, 'Amigos') });
        await panel.getByRole('tab', { name: say(language, 'Solicitudes') }).click();
        const sub = panel.locator('.user-row__sub').first();
        await sub.waitFor();
        assert.equal(plain(await sub.textContent()), want.received, language);
        // The answer buttons carry the name inside their sentence.
        await panel.getByRole('button', { name: `${say(language, 'Aceptar a ')}Cedro`, exact: true }).waitFor();
        await panel.getByRole('button', { name: `${say(language, 'Rechazar a ')}Cedro`, exact: true }).waitFor();
        await page.keyboard.press('Escape');
        await page.waitForSelector('.friends-panel', { state: 'detached' });

        // The chat composer names the peer in the page's language.
        await rail(page, language).getByRole('button', { name: 'Chat', exact: true }).click();
        await page.locator(`${WORKSPACE} .chat-inbox__row[data-conversation="c-nube"]`).click();
        const field = page.locator(`${WORKSPACE} .chat-composer__field`);
        await field.waitFor();
        assert.equal(await field.getAttribute('placeholder'), want.composer, language);

        // The store's catalogue date.
        await rail(page, language).getByRole('button', { name: say(language, 'Tienda'), exact: true }).click();
        const storeStatus = page.locator(`${WORKSPACE} .store-status`);
        await page.waitForFunction((selector) => document.querySelector(selector)?.textContent.includes('·'), `${WORKSPACE} .store-status`);
        const storeDate = plain(await written(CATALOGUE_AT, locale, { dateStyle: 'medium', timeStyle: 'short' }));
        assert.ok(plain(await storeStatus.textContent()).endsWith(` · ${storeDate}`), `${language}: ${await storeStatus.textContent()}`);

        // The instance page's version date, then Play: the download bar names the edition in the language.
        await rail(page, language).getByRole('button', { name: want.home, exact: true }).click();
        await page.locator(`${WORKSPACE} .library-featured button`).nth(1).click();
        await page.waitForSelector(`${WORKSPACE} [data-page="detail"][data-instance="quillon-cobble"]`);
        const version = page.locator(`${WORKSPACE} .detail-card__strong`).first();
        const day = plain(await written('2026-11-07T12:00:00', locale, { day: '2-digit', month: 'short', year: 'numeric' }));
        assert.ok(plain(await version.textContent()).endsWith(` · ${day}`), `${language}: ${await version.textContent()}`);
        await page.locator(`${WORKSPACE} .detail-launch__play`).click();
        // The bar's name and title read in the same turn it is drawn: on a loaded machine the page's 2.5 s
        // reachability check of the server can give up and take the bar away soon after.
        const drawn = await page.waitForFunction(() => {
          const bar = document.querySelector('.download-bar[role="region"]');
          const title = bar?.querySelector('strong')?.textContent;
          return title ? { name: bar.getAttribute('aria-label'), title } : false;
        });
        const { name, title } = await drawn.jsonValue();
        assert.equal(name, say(language, 'Descarga en curso'));
        assert.match(plain(title), new RegExp(`^COBBLE QUILLON · ${want.edition} · \\d+%$`), language);
        if (language !== 'es') await kit.shoot(page, `detail-${language}`);
        assert.deepEqual(errors, []);
        assert.deepEqual(blocked, []);
      } finally {
        await context.close();
      }
    }
  });
});
