// Browser tests of the friends panel on the real build, beside the page tour (pages.e2e.mjs): ctest runs
// each file of this folder as an entry of its own (ui.e2e.page.<name>). Each file starts its own kit
// (screenshots "<name>.png" in QUILLON_E2E_OUT) and fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { pauseClock } from '../host.mjs';
import { STORED_PROFILE, keyboardWalk, loadTables, quietSettings, regionTexts, startKit, untranslatedTexts } from '../kit.mjs';

let kit;
let backend;
let tables;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
  backend = await startFakeBackend();
  backend.answer('GET', '/v1/social/capabilities', { json: { enabled: true, configured: true, https_ready: false, features: ['chat', 'friends'], unavailable_reason: null } });
  for (const [request, json] of Object.entries(SOCIAL)) {
    const [method, path] = request.split(' ');
    backend.answer(method, path, { json });
  }
  tables = await loadTables();
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

// The moment the fixture's ages are counted from; a page that shows them reads its clock fixed there.
const NOW = Date.now();
const minutesAgo = (minutes) => new Date(NOW - minutes * 60_000).toISOString();
const user = (id, display_name, status, extra = {}) => ({ id, display_name, provider: 'microsoft', presence: { status, instance_name: null }, ...extra });
const NUBE = user('u-nube', 'Nube', 'playing', { presence: { status: 'playing', instance_name: 'Cobble Quillon' } });
// A name with markup, as another player could choose it: it must read exactly as typed.
const MARKUP = user('u-markup', '<b>x</b>', 'launcher', { provider: 'discord' });
const ROBLE = user('u-roble', 'Roble', 'offline');
const CEDRO = user('u-cedro', 'Cedro', 'online');
const PINO = user('u-pino', 'Pino', 'offline', { provider: 'discord' });

// The social lists, answered by the fake back-end; the scripted shell forwards every social request to it.
const SOCIAL = {
  'GET /v1/social/friends': { items: [NUBE, MARKUP, ROBLE] },
  'GET /v1/social/friend-requests': { items: [{ id: 'r-cedro', user: CEDRO, created_at: minutesAgo(5) }], sent: [{ id: 's-pino', user: PINO, created_at: minutesAgo(180) }] },
  'GET /v1/social/conversations': {
    items: [
      { id: 'c-global', kind: 'global', title: 'Global', last_message: null, unread_count: 0, muted: false, can_send: true },
      { id: 'c-nube', kind: 'direct', title: 'Nube', peer: NUBE, last_message: null, unread_count: 0, muted: false, can_send: true },
    ],
  },
  'GET /v1/social/me': { user: user('u-me', 'Arboleda', 'launcher'), settings: {}, restrictions: [] },
  'GET /v1/social/users/search': { items: [{ ...NUBE, relationship: 'friend' }, user('u-nubarron', 'Nubarrón', 'online', { relationship: 'none' })] },
  'POST /v1/social/friend-requests': { status: 'pending' },
};

const openShell = (language, reducedMotion, fixedTime) =>
  kit.openPage({
    allowOrigins: [backend.url],
    reducedMotion,
    fixedTime,
    shell: {
      commands: { instances: [], install_state: { status: 'ready', downloaded: true, progress: 100 }, ensure_social_session: null, social_request: { forward: true } },
      storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url, language }), 'quillon-auth-profile': STORED_PROFILE },
    },
  });

const say = (language, spanish) => (language === 'es' ? spanish : (tables[language].table[spanish] ?? spanish));
const PANEL = '.friends-panel__drawer';

// The library's friends button once the lists have landed (its badge counts the received request).
async function openPanel(page, language) {
  const friends = page.locator('.library__action', { hasText: say(language, 'Amigos') });
  await friends.filter({ hasText: '1' }).waitFor();
  await friends.click();
  await page.getByRole('dialog', { name: say(language, 'Amigos') }).waitFor();
  // The entry animation has played.
  await page.waitForFunction((selector) => document.querySelector(selector)?.getAnimations().every((animation) => animation.playState === 'finished'), PANEL);
}

describe('friends panel', () => {
  it('shows friends by presence and a request badge, keeps the keyboard inside, names as typed, and closes back to its button', async () => {
    const { context, page, errors, blocked } = await openShell(undefined, undefined, NOW);
    try {
      await openPanel(page, 'es');
      const dialog = page.getByRole('dialog', { name: 'Amigos' });
      const sections = await page.$$eval(`${PANEL} .list-section`, (found) =>
        found.map((section) => ({
          title: section.querySelector('.list-section__title')?.textContent,
          rows: [...section.querySelectorAll('.user-row')].map((row) => `${row.querySelector('.user-row__name')?.textContent} | ${row.querySelector('.user-row__sub')?.textContent}`),
        })),
      );
      assert.deepEqual(sections, [
        { title: 'En línea · 2', rows: ['Nube | Jugando · Cobble Quillon', '<b>x</b> | En el launcher'] },
        { title: 'Desconectados · 1', rows: ['Roble | Desconectado'] },
      ]);
      assert.equal(await dialog.locator('b').count(), 0);
      assert.equal(await dialog.getByRole('tab', { name: 'Solicitudes' }).locator('.friends-panel__badge').textContent(), '1');
      // The drawer: at the right edge, 420 px wide at most, under the title bar and right of the rail.
      const box = await dialog.boundingBox();
      const viewport = page.viewportSize();
      assert.deepEqual([box.x + box.width, box.width, box.y, box.height], [viewport.width, 420, 38, viewport.height - 38]);
      const motion = await dialog.evaluate((element) => getComputedStyle(element));
      assert.deepEqual([motion.animationName, motion.animationDuration, motion.animationTimingFunction], ['friends-drawer-in', '0.24s', 'cubic-bezier(0.32, 0.72, 0, 1)']);
      await kit.shoot(page, 'friends');

      // Every control reached with a ring, and the walk never leaves the open panel, both ways.
      const walk = await keyboardWalk(page, PANEL);
      assert.deepEqual([walk.unreached, walk.ringless], [[], []]);
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let step = 0; step < walk.expected.length * 2; step += 1) {
          await page.keyboard.press(key);
          assert.ok(await page.evaluate((selector) => Boolean(document.activeElement?.closest(selector)), PANEL), `${key} ${step} left the panel`);
        }
      }

      // The requests tab: received with its age and two answers, sent with "Cancelar".
      await dialog.getByRole('tab', { name: 'Solicitudes' }).click();
      const requests = await page.$$eval(`${PANEL} .user-row`, (rows) => rows.map((row) => `${row.querySelector('.user-row__name')?.textContent} | ${row.querySelector('.user-row__sub')?.textContent}`));
      assert.deepEqual(requests, ['Cedro | Recibida hace 5 min', 'Pino | Enviada hace 3 h']);
      await dialog.getByRole('button', { name: 'Aceptar a Cedro' }).waitFor();
      await kit.shoot(page, 'friends-requests');

      // Escape closes after the exit animation and gives the focus back to the library's button.
      await page.keyboard.press('Escape');
      await page.waitForSelector('.friends-panel', { state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('library__action') && document.activeElement.textContent.includes('Amigos')), true);
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }
  });

  it('a search sends one request for the whole name; "Agregar" sends the request, "Mensaje" opens the chat page', async () => {
    const { context, page, errors } = await openShell();
    try {
      await openPanel(page, 'es');
      const dialog = page.getByRole('dialog', { name: 'Amigos' });
      // The page's time stands still while the name is typed, however far apart a busy machine delivers the
      // keys; then a second of it runs, past the search's pause, and time flows on as usual.
      await page.clock.install();
      await pauseClock(page);
      await dialog.getByRole('textbox').pressSequentially('Nub', { delay: 20 });
      await page.clock.runFor(1000);
      await page.clock.resume();
      await dialog.getByRole('heading', { name: 'Resultados' }).waitFor();
      const row = (id) => dialog.locator(`[data-user="${id}"] .user-row__actions`);
      await row('u-nubarron').getByRole('button', { name: 'Agregar' }).waitFor();
      assert.equal(await row('u-nube').textContent(), 'Mensaje');
      const socialCalls = (part) =>
        page.evaluate((text) => window.__test.calls.filter(([name, args]) => name === 'social_request' && args.path.includes(text)).map(([, args]) => [args.method, args.path, args.body]), part);
      assert.deepEqual(await socialCalls('/users/search'), [['GET', '/v1/social/users/search?q=Nub', null]]);
      await row('u-nubarron').getByRole('button', { name: 'Agregar' }).click();
      await row('u-nubarron').getByText('Enviada', { exact: true }).waitFor();
      const sent = (await socialCalls('/friend-requests')).filter(([method]) => method === 'POST');
      assert.deepEqual(sent, [['POST', '/v1/social/friend-requests', { target_user_id: 'u-nubarron' }]]);
      await row('u-nube').getByRole('button', { name: 'Mensaje' }).click();
      await page.waitForSelector('.friends-panel', { state: 'detached' });
      const chat = page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Chat', exact: true });
      assert.equal(await chat.getAttribute('aria-current'), 'page');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('reads in English and French, and only fades with reduced motion', async () => {
    const drawn = {};
    for (const language of ['es', 'en', 'fr']) {
      const { context, page, errors } = await openShell(language, language === 'fr' ? 'reduce' : undefined);
      try {
        await openPanel(page, language);
        drawn[language] = await regionTexts(page, PANEL);
        await page.getByRole('tab', { name: new RegExp(`^${say(language, 'Solicitudes')}`) }).click();
        drawn[language].push(...(await regionTexts(page, PANEL)));
        if (language === 'fr') {
          const motion = await page.$eval(PANEL, (element) => getComputedStyle(element));
          assert.deepEqual([motion.animationName, motion.animationDuration], ['friends-fade-in', '0.12s']);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
    // Names, instance names, the request ages and the labels that carry a name stay as they are.
    const allow = ['Nube', '<b>x</b>', 'Roble', 'Cedro', 'Pino', 'Cobble Quillon', /^hace \d+ (min|h|d)$/, /^(Enviar mensaje a|Más acciones para|Aceptar a|Rechazar a) /];
    const problems = [];
    for (const language of ['en', 'fr']) problems.push(...untranslatedTexts(drawn.es, drawn[language], { ...tables[language], allow }).map((text) => `${language}: ${text}`));
    assert.deepEqual(problems, []);
  });
});
