// The page tour on the real build: signed in through seeded storage, every page of the workspace is reached
// through the rail and the pages' own buttons, in demonstration mode and inside the scripted desktop shell.
// Each page is photographed (page-<value>.png in QUILLON_E2E_OUT), walked with the keyboard (every enabled
// control reached, each with a visible ring) and drawn in Spanish, English and French (no text of the
// workspace left Spanish unless it is a name or kept Spanish on purpose). Then the kit checks themselves and
// the fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { createServer as createViteServer } from 'vite';
import { startFakeBackend } from './fake-backend.mjs';
import { STORED_PROFILE, keyboardWalk, quietSettings, regionTexts, solidPng, startKit, uiRoot, untranslatedTexts } from './kit.mjs';

let kit;
let backend;
let tables;

// The English and French tables and the rows that keep the Spanish text on purpose, from the sources.
async function loadTables() {
  const vite = await createViteServer({ root: uiRoot, configFile: join(uiRoot, 'vite.config.ts'), logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
  try {
    const translator = await vite.ssrLoadModule('/src/i18n/translator.ts');
    const { PAGE_TEXTS } = await vite.ssrLoadModule('/src/i18n/pages.ts');
    const kept = (column) => PAGE_TEXTS.filter((row) => row[column] === '').map((row) => row[0]);
    return {
      en: { table: translator.tableFor('en'), keptSpanish: kept(1) },
      // The section "Inicio" keeps its Spanish name in French.
      fr: { table: translator.tableFor('fr'), keptSpanish: [...kept(2), 'Inicio'] },
    };
  } finally {
    await vite.close();
  }
}

before(async () => {
  kit = await startKit({ shotPrefix: 'page-' });
  backend = await startFakeBackend();
  tables = await loadTables();
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const WORKSPACE = '.workspace';
// Names and fixture content that read the same in every language.
const FIXTURE_TEXTS = ['COBBLE QUILLON', 'RPG QUILLON', 'Vanilla Quillon', 'Arboleda', 'Cobble Quillon', 'RPG Quillon', 'COBBLE', 'Vanilla', 'quillon.tebex.io',
  // dates in the browser's own locale
  /^[A-Z][a-z]{2} \d{1,2}, \d{4}$/];

const say = (language, spanish) => (language === 'es' ? spanish : (tables[language].table[spanish] ?? spanish));

// How each page value is reached from the page before it, in the order of the tour; `null` marks a value
// the interface offers no way to yet (the chat page opens only while social features are enabled).
const TOUR = [
  ['home', async (page, language) => page.getByRole('navigation', { name: say(language, 'Navegación principal') }).getByRole('button', { name: say(language, 'Inicio'), exact: true }).click()],
  ['detail', async (page) => page.locator('.home-card[data-brand]').first().click()],
  ['avatar', null],
  ['store', null],
  ['downloads', null],
  ['guides', null],
  ['help', null],
  ['settings', null],
  ['chat', 'unreachable'],
];
const RAIL_LABELS = { avatar: 'Skins', store: 'Tienda', downloads: 'Descargas', guides: 'Guías', help: 'Ayuda', settings: 'Ajustes' };

async function reach(page, language, value, how) {
  if (how === null) {
    const rail = page.getByRole('navigation', { name: say(language, 'Navegación principal') });
    await rail.getByRole('button', { name: say(language, RAIL_LABELS[value]), exact: true }).click();
  } else {
    await how(page, language);
  }
  await page.waitForSelector(`${WORKSPACE} [data-page="${value}"]`);
  // Pictures of the page are drawn before it is photographed or read.
  await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
}

// Walks the tour once in `language`; yields, per page value, the workspace texts, and in Spanish also takes
// the screenshot and the keyboard walk. `open` starts the page (demonstration mode or the scripted shell).
async function tour(open, language, suffix) {
  const { context, page, errors, blocked } = await open(language);
  const seen = {};
  try {
    await page.waitForSelector('[data-screen="shell"]');
    for (const [value, how] of TOUR) {
      if (how === 'unreachable') continue;
      await reach(page, language, value, how);
      const texts = await regionTexts(page, WORKSPACE);
      let walk;
      if (language === 'es') {
        await kit.shoot(page, `${value}${suffix}`);
        walk = await keyboardWalk(page, WORKSPACE);
      }
      seen[value] = { texts, walk };
      // The page's own way back leads home again.
      if (value === 'detail') {
        await page.getByRole('button', { name: say(language, 'Volver a Instancias') }).click();
        await page.waitForSelector(`${WORKSPACE} [data-page="home"]`);
      }
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(blocked, []);
  } finally {
    await context.close();
  }
  return seen;
}

async function checkTour(open, suffix) {
  const drawings = {};
  for (const language of ['es', 'en', 'fr']) drawings[language] = await tour(open, language, suffix);
  const problems = [];
  for (const [value, { texts, walk }] of Object.entries(drawings.es)) {
    assert.ok(walk.expected.length > 0, `${value}: no control to walk`);
    for (const control of walk.unreached) problems.push(`${value}: Tab never reaches ${control}`);
    for (const control of walk.ringless) problems.push(`${value}: no focus ring on ${control}`);
    for (const language of ['en', 'fr']) {
      const left = untranslatedTexts(texts, drawings[language][value].texts, { ...tables[language], allow: FIXTURE_TEXTS });
      for (const text of left) problems.push(`${value} (${language}): untranslated "${text}"`);
    }
  }
  assert.deepEqual(problems, []);
  // Every reachable page value was visited.
  assert.deepEqual(Object.keys(drawings.es).sort(), TOUR.filter(([, how]) => how !== 'unreachable').map(([value]) => value).sort());
}

describe('page tour', () => {
  it('in demonstration mode: every page photographed, walked with the keyboard and translated', async () => {
    const open = (language) =>
      kit.openPage({
        allowOrigins: [backend.url],
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url, language }), 'quillon-auth-profile': STORED_PROFILE },
      });
    await checkTour(open, '');
  });

  it('inside the scripted desktop shell: the same pages, the same checks', async () => {
    const installed = { status: 'ready', downloaded: true, progress: 100 };
    const open = (language) =>
      kit.openPage({
        allowOrigins: [backend.url],
        shell: {
          commands: {
            refresh_auth: { status: 'profile_loaded', message: 'Perfil cargado', profile: JSON.parse(STORED_PROFILE).profile },
            instances: [],
            install_state: { byEdition: {}, otherwise: installed },
          },
          storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url, language }) },
        },
      });
    await checkTour(open, '-desktop');
  });
});

// ---- the instance list inside the scripted desktop shell ----

describe('instance list', () => {
  const profile = JSON.parse(STORED_PROFILE).profile;
  const openShell = (instances) =>
    kit.openPage({
      shell: {
        commands: { instances, install_state: { status: 'not_installed', downloaded: false } },
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });

  it('a device ban in the failure of the list shows the ban screen for devices', async () => {
    const failure = 'backend rechazo lista de instancias: 403 Forbidden. {"ban_type":"device","reason":"multicuentas","error":"Dispositivo baneado"}';
    const { context, page, errors } = await openShell({ fail: failure });
    try {
      await page.waitForSelector('[data-screen="ban"]');
      assert.equal(await page.locator('.ban-screen__kicker').textContent(), 'Dispositivo bloqueado');
      assert.equal(await page.locator('.ban-screen__text').textContent(), 'Este equipo no tiene acceso a Quillon Launcher.');
      // Neither the reason nor the back-end's message reach the screen.
      assert.equal(await page.getByText('multicuentas').count(), 0);
      const path = join(kit.outDir, 'ban-device.png');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path, animations: 'disabled' });
      console.log(`screenshot: ${path}`);
      // The shell never showed: the first list was awaited on the loading screen.
      assert.ok(!(await page.evaluate(() => window.__test.screens)).includes('shell'));
      const [, args] = await page.evaluate(() => window.__test.calls.find(([name]) => name === 'instances'));
      assert.deepEqual(args, { profileId: profile.id, profileName: profile.name, backendUrl: backend.url });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('a reply with one private record: the three official instances first, the private one after them', async () => {
    const reply = [
      { uuid: 'evento-7f3a', display_name: 'Evento 7F3A', launcher_label: 'Fabric 1.21.1', available_editions: ['full'], status: 'ready' },
      { uuid: 'quillon-rpg', display_name: 'Nombre nuevo', status: 'ready', online_players: 4 },
    ];
    const { context, page, errors } = await openShell(reply);
    try {
      await page.waitForSelector(`${WORKSPACE} [data-instance="evento-7f3a"]`);
      const order = await page.$$eval(`${WORKSPACE} [data-instance]`, (cards) => [...new Set(cards.map((card) => card.getAttribute('data-instance')))]);
      assert.deepEqual(order, ['quillon-cobble', 'quillon-rpg', 'quillon-vanilla', 'evento-7f3a']);
      assert.equal(await page.getByText('Nombre nuevo').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

// ---- news and server status from the back-end ----

describe('news and server status', () => {
  const NEWS = [
    { id: 'n-1', title: 'Torneo de fin de semana', content: 'Inscripciones **abiertas** hasta el viernes.\nUsa `/torneo` en el servidor.', category: 'event', target_scope: 'cobble', author: 'Ana', published_at: '2026-11-02T10:00:00Z', pinned: true },
    { id: 'n-2', title: 'Texto de fuera', content: '<img src=x onerror=alert(1)>', category: 'announcement', target_scope: 'all', signature: 'f00dfeedbeefcafe', published_at: '2026-11-01T10:00:00Z', pinned: false },
  ];
  const STATUS = {
    updated_at: '2026-11-02T10:00:00Z',
    maintenance: { global: true, reason: 'Actualización del proxy', estimated_end: '2026-11-02T12:00:00Z' },
    servers: [
      { id: 'quillon-cobble', key: 'cobble', name: 'Cobble Quillon', state: 'Abierto', online: true, players_online: 3, players_max: 100 },
      { id: 'quillon-rpg', key: 'rpg', name: 'RPG Quillon', state: 'Mantenimiento', maintenance: true, short_notice: 'Nuevas mazmorras' },
      { id: 'quillon-vanilla', key: 'vanilla', name: 'Vanilla Quillon', state: 'Abre pronto', short_notice: 'Sábado' },
    ],
  };
  const openWith = (url) =>
    kit.openPage({ allowOrigins: [url], storage: { 'quillon-settings': quietSettings({ backendUrl: url }), 'quillon-auth-profile': STORED_PROFILE } });

  it('from the fake back-end: banner, pills and news; outside text stays text; plain requests only', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/public/news', { json: { news: NEWS } });
    server.answer('GET', '/v1/public/status', { json: STATUS });
    const { context, page, errors, blocked } = await openWith(server.url);
    try {
      await page.waitForSelector(`${WORKSPACE} [data-news="n-2"]`);
      await page.waitForSelector(`${WORKSPACE} .maintenance-banner`);
      assert.equal(await page.getByRole('alert', { name: 'Mantenimiento global activo' }).count(), 1);
      assert.deepEqual(await page.$$eval(`${WORKSPACE} .server-state-pill`, (pills) => pills.map((pill) => pill.textContent)), ['Mantenimiento', 'Mantenimiento', 'Mantenimiento']);
      assert.equal(await page.locator(`${WORKSPACE} .news-section__count`).textContent(), '2 publicaciones');
      // The outside text is drawn as its characters; no element came of it.
      assert.equal(await page.locator('[data-news="n-2"] .news-card__content').textContent(), '<img src=x onerror=alert(1)>');
      assert.equal(await page.locator(`${WORKSPACE} .news-section img`).count(), 0);
      // A signature without the back-end's check result is no verified badge.
      assert.equal(await page.locator('[data-news="n-2"] .news-card__signature').count(), 0);
      await page.getByRole('button', { name: 'Leer más' }).first().click();
      assert.equal(await page.locator('[data-news="n-1"] .news-card__toggle').getAttribute('aria-expanded'), 'true');
      await page.locator('[data-news="n-1"]').scrollIntoViewIfNeeded();
      await page.evaluate(() => document.querySelector('.workspace__page')?.scrollTo?.(0, 0));
      const path = join(kit.outDir, 'library-news.png');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path, animations: 'disabled', fullPage: true });
      console.log(`screenshot: ${path}`);
      const log = server.requests.filter((entry) => entry.path.startsWith('/v1/'));
      assert.deepEqual([...new Set(log.map((entry) => `${entry.method} ${entry.path}`))].sort(), ['GET /v1/public/news', 'GET /v1/public/status']);
      // What the browser itself adds to any request; beyond these only Accept is sent.
      const browserOwn = /^(host|connection|user-agent|accept-encoding|accept-language|origin|referer|sec-.*|pragma|cache-control)$/;
      for (const entry of log) {
        console.log(`request: ${entry.method} ${entry.path} ${JSON.stringify(entry.headers)}`);
        assert.equal(entry.headers.accept, 'application/json');
        assert.deepEqual(Object.keys(entry.headers).filter((name) => name !== 'accept' && !browserOwn.test(name)), []);
        assert.equal(entry.headers.cookie, undefined);
        assert.equal(entry.headers.authorization, undefined);
      }
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('with the back-end stopped: the built-in news and no error', async () => {
    const server = await startFakeBackend();
    const url = server.url;
    await server.close();
    const { context, page, errors } = await openWith(url);
    try {
      await page.waitForSelector(`${WORKSPACE} .news-section [data-news]`);
      assert.equal(await page.locator(`${WORKSPACE} .news-section__count`).textContent(), '4 publicaciones');
      assert.equal(await page.locator(`${WORKSPACE} .maintenance-banner`).count(), 0);
      assert.equal(await page.locator(`${WORKSPACE} [role="alert"]`).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

// ---- the store page with a live catalogue and with the back-end down ----

const STORE = 'https://quillon.tebex.io';
function storeCatalogue() {
  const rank = (id, name, permanent, monthly, badge) => ({
    id, name, badge, description: `Prefijo ${name} en el chat.\nKit semanal y /fly en el lobby.`, serverLabel: 'COBBLE Quillon', category: 'rangos',
    purchaseUrl: `${STORE}/package/${5500 + name.length}`, currency: 'USD', pricePermanent: permanent, priceMonthly: monthly, isRank: true, iconType: 'crown',
  });
  return {
    fetched_at: new Date().toISOString(),
    products: [
      rank('cobble-rango-entrenador', 'Entrenador', 4.99, undefined, 'Inicial'),
      rank('cobble-rango-maestro', 'Maestro', 14.99, 3.99, 'Popular'),
      rank('cobble-rango-campeon', 'Campeón', 29.99, 6.99, 'Élite'),
      { ...rank('cobble-rango-maestro-mensual', 'Maestro mensual', undefined, 3.99, 'Mensual'), billing: 'mensual' },
      { id: 'cobble-llave-rara', name: 'Llave rara', description: 'Una llave.', serverLabel: 'COBBLE Quillon', category: 'llaves', purchaseUrl: `${STORE}/package/5601`, currency: 'EUR', priceFixed: 2.5, iconType: 'key' },
    ],
  };
}

async function openStore(backendUrl, allowOrigins) {
  const opened = await kit.openPage({
    allowOrigins,
    shell: {
      commands: {
        refresh_auth: { status: 'profile_loaded', message: 'Perfil cargado', profile: JSON.parse(STORED_PROFILE).profile },
        instances: [],
        install_state: { byEdition: {}, otherwise: { status: 'ready', downloaded: true, progress: 100 } },
        open_external_url: null,
      },
      storage: { 'quillon-settings': quietSettings({ backendUrl }) },
    },
  });
  await opened.page.waitForSelector('[data-screen="shell"]');
  await reach(opened.page, 'es', 'store', null);
  return opened;
}

describe('store page', () => {
  it('shows the live catalogue from the back-end, and "Comprar" asks the shell to open the package', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/store/catalog', { json: storeCatalogue() });
    const { context, page, errors } = await openStore(server.url, [server.url]);
    try {
      await page.waitForSelector('.store-card');
      await page.waitForFunction(() => [...document.querySelectorAll('.store-page img')].every((img) => img.complete));
      assert.equal(await page.locator('.store-status span').first().textContent(), 'Catálogo actualizado desde Tebex');
      const shot = join(kit.outDir, 'store.png');
      await page.screenshot({ path: shot, animations: 'disabled' });
      console.log(`screenshot: ${shot}`);
      await page.getByRole('button', { name: 'Comprar Maestro en Tebex por $14.99' }).click();
      await page.waitForFunction(() => window.__test.calls.some(([name]) => name === 'open_external_url'));
      const calls = await page.evaluate(() => window.__test.calls.filter(([name]) => name === 'open_external_url'));
      assert.deepEqual(calls, [['open_external_url', { url: `${STORE}/package/5507` }]]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('with the back-end down and nothing stored, says the catalogue could not be updated', async () => {
    // No server listens at this address; the page's request to it fails.
    const { context, page, errors } = await openStore('http://127.0.0.1:9', []);
    try {
      await page.waitForFunction(() => document.querySelector('.store-status span')?.textContent?.startsWith('No se pudo actualizar'));
      assert.equal(
        await page.locator('.store-empty p').textContent(),
        'El catálogo no está disponible en este momento. Puedes visitar la tienda oficial en Tebex.',
      );
      const shot = join(kit.outDir, 'store-unavailable.png');
      await page.screenshot({ path: shot, animations: 'disabled' });
      console.log(`screenshot: ${shot}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

// ---- the kit's own checks, on fixture content placed in the workspace ----

async function openHome(language) {
  const opened = await kit.openPage({ storage: { 'quillon-settings': quietSettings({ language }), 'quillon-auth-profile': STORED_PROFILE } });
  await opened.page.waitForSelector(`${WORKSPACE} [data-page="home"]`);
  return opened;
}

// Adds fixture elements to the workspace (after the page has drawn; the translator sees them arrive).
async function addFixture(page, html) {
  await page.$eval(WORKSPACE, (workspace, markup) => {
    const holder = document.createElement('div');
    holder.className = 'kit-fixture';
    workspace.append(holder);
    holder.insertAdjacentHTML('beforeend', markup);
  }, html);
  await page.waitForSelector('.kit-fixture > *');
}

async function fixtureTexts(language, html) {
  const { context, page } = await openHome(language);
  try {
    await addFixture(page, html);
    // The translator runs on the next mutation record: wait for the known text to settle.
    if (language !== 'es') await page.waitForFunction(() => !document.querySelector('.kit-fixture')?.textContent.includes('Ajustes'));
    return await regionTexts(page, '.kit-fixture');
  } finally {
    await context.close();
  }
}

describe('kit checks', () => {
  const FIXTURE = '<p>Ajustes</p><p>Inicio</p><p>Texto de prueba sin traducir</p><button type="button" title="Cerrar">1</button>';

  it('the translation check names the untranslated text and lets "Inicio" stay Spanish in French', async () => {
    const spanish = await fixtureTexts('es', FIXTURE);
    const french = await fixtureTexts('fr', FIXTURE);
    assert.deepEqual(
      french.map((entry) => entry.text),
      ['Paramètres', 'Inicio', 'Texto de prueba sin traducir', 'Fermer'],
    );
    assert.deepEqual(untranslatedTexts(spanish, french, tables.fr), ['Texto de prueba sin traducir']);
    const english = await fixtureTexts('en', FIXTURE);
    assert.deepEqual(untranslatedTexts(spanish, english, tables.en), ['Texto de prueba sin traducir']);
    // Without the French row for "Inicio" the same drawing fails on it.
    assert.deepEqual(untranslatedTexts(spanish, french, { table: tables.fr.table }), ['Inicio', 'Texto de prueba sin traducir']);
    // A drawing of another shape is reported rather than compared out of step.
    assert.equal(untranslatedTexts(spanish, french.slice(1), tables.fr).length, 1);
  });

  it('the keyboard walk finds a control without a ring and one Tab cannot reach', async () => {
    const { context, page } = await openHome('es');
    try {
      await addFixture(
        page,
        '<button type="button">Con anillo</button><button type="button" style="outline: none">Sin anillo</button>' +
          '<button type="button" style="outline: none; box-shadow: 0 0 0 2px #eaeaea">Con sombra</button>' +
          '<input aria-label="Campo" /><button type="button" disabled>Apagado</button><button type="button" tabindex="-1">Fuera del orden</button>',
      );
      const walk = await keyboardWalk(page, '.kit-fixture');
      assert.deepEqual(walk.expected, ['button "Con anillo"', 'button "Sin anillo"', 'button "Con sombra"', 'input "Campo"', 'button "Fuera del orden"']);
      // Out of the Tab order, a control is never reached.
      assert.deepEqual(walk.unreached, ['button "Fuera del orden"']);
      assert.deepEqual(walk.ringless, ['button "Sin anillo"']);
      // A control taken out of the Tab order by a focus trap elsewhere is reported as never reached.
      await page.$eval('.kit-fixture input', (input) => input.addEventListener('focus', () => document.querySelector('.rail button')?.focus()));
      const trapped = await keyboardWalk(page, '.kit-fixture');
      assert.deepEqual(trapped.unreached, ['input "Campo"', 'button "Fuera del orden"']);
    } finally {
      await context.close();
    }
  });

  it('openPage answers the outside image hosts through routes and aborts every other outside request', async () => {
    const picture = solidPng(8, 8, [200, 30, 30]);
    const { context, page, blocked } = await kit.openPage({
      allowOrigins: [backend.url],
      storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': STORED_PROFILE },
      routes: { 'https://avatars.example.test/**': picture },
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      const sizes = await page.evaluate(async () => {
        const load = (src) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve('failed');
            img.src = src;
          });
        return [await load('https://avatars.example.test/face/Arboleda.png'), await load('https://elsewhere.example.test/face.png')];
      });
      assert.deepEqual(sizes, [8, 'failed']);
      assert.deepEqual(blocked, ['https://elsewhere.example.test/face.png']);
    } finally {
      await context.close();
    }
  });
});

describe('fake back-end', () => {
  it('answers by method and path, with a status, after a delay, or not at all; every request is recorded', async () => {
    const server = await startFakeBackend();
    try {
      server.answer('GET', '/v1/status', { json: { online: 12 } });
      server.answer('POST', '/v1/report', { status: 503, json: { error: 'caído' } });
      server.answer('GET', '/v1/slow', { json: { late: true }, delayMs: 50 });
      server.answer('GET', '/v1/silent', { noAnswer: true });
      const status = await fetch(`${server.url}/v1/status`);
      assert.deepEqual([status.status, await status.json()], [200, { online: 12 }]);
      const report = await fetch(`${server.url}/v1/report`, { method: 'POST', body: JSON.stringify({ texto: 'hola' }) });
      assert.deepEqual([report.status, await report.json()], [503, { error: 'caído' }]);
      assert.deepEqual(await (await fetch(`${server.url}/v1/slow`)).json(), { late: true });
      await assert.rejects(fetch(`${server.url}/v1/silent`));
      assert.equal((await fetch(`${server.url}/v1/unknown`)).status, 404);
      assert.deepEqual(
        server.requests.map((entry) => `${entry.method} ${entry.path}`),
        ['GET /v1/status', 'POST /v1/report', 'GET /v1/slow', 'GET /v1/silent', 'GET /v1/unknown'],
      );
      assert.deepEqual(server.requests[1].json, { texto: 'hola' });
      assert.equal((await server.waitForRequest((entry) => entry.path === '/v1/silent')).method, 'GET');
    } finally {
      await server.close();
    }
  });

  it('streams server-sent events the test writes, and cuts the stream', async () => {
    const server = await startFakeBackend();
    try {
      const events = server.stream('/v1/social/events');
      const response = await fetch(`${server.url}/v1/social/events`);
      assert.equal(response.headers.get('content-type'), 'text/event-stream');
      await events.opened();
      events.send('message', { from: 'Nube', text: 'hola\nqué tal' });
      const reader = response.body.getReader();
      let received = '';
      while (!received.includes('qué tal')) {
        const { value, done } = await reader.read();
        assert.equal(done, false, 'the stream ended before the event arrived');
        received += Buffer.from(value).toString('utf8');
      }
      assert.ok(received.includes('event: message\ndata: {"from":"Nube","text":"hola\\nqué tal"}\n\n'), received);
      events.cut();
      // After the cut the reader ends (or fails): no more data arrives.
      const ended = await reader.read().then(({ done }) => done, () => true);
      assert.equal(ended, true);
      assert.equal(events.clients, 0);
    } finally {
      await server.close();
    }
  });
});

// ---- the play flow's download bar inside the scripted desktop shell ----

describe('play flow', () => {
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
      await page.locator(`${WORKSPACE} [data-instance="quillon-cobble"]`).first().click();
      await page.getByRole('button', { name: 'Jugar', exact: true }).click();
      await page.waitForFunction(() => window.__test.calls.some(([name]) => name === 'prepare_instance'));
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
