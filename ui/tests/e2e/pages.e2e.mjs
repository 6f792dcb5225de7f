// The page tour on the real build: signed in through seeded storage, every page of the workspace is reached
// through the rail and the pages' own buttons, in demonstration mode and inside the scripted desktop shell.
// Each page is photographed (page-<value>.png in QUILLON_E2E_OUT), walked with the keyboard (every enabled
// control reached, each with a visible ring) and drawn in Spanish, English and French (no text of the
// workspace left Spanish unless it is a name or kept Spanish on purpose). Then the kit checks themselves and
// the fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startFakeBackend } from './fake-backend.mjs';
import { decodePng, partsSkinPng, skinPng } from '../unit/skinTexture.mjs';
import { STORED_PROFILE, keyboardWalk, loadTables, quietSettings, regionTexts, solidPng, startKit, untranslatedTexts } from './kit.mjs';

let kit;
let backend;
let tables;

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
  // Spanish and French write a date alike ("07 nov. 2026")
  /^\d{1,2} [a-zéû]{3,4}\.? \d{4}$/u,
  // the player count's name holds the number
  /^\d+ jugadores? activos?$/];

const say = (language, spanish) => (language === 'es' ? spanish : (tables[language].table[spanish] ?? spanish));

// How each page value is reached from the page before it, in the order of the tour; `null` is the rail's
// button, 'social' the rail's "Chat" button, which shows only where the back-end offers the social service.
const TOUR = [
  ['home', async (page, language) => page.getByRole('navigation', { name: say(language, 'Navegación principal') }).getByRole('button', { name: say(language, 'Inicio'), exact: true }).click()],
  ['detail', async (page) => page.locator('.library-card[data-brand] .library-card__open').first().click()],
  ['avatar', null],
  ['store', null],
  ['downloads', null],
  ['guides', null],
  ['help', null],
  ['settings', null],
  ['chat', 'social'],
];
const RAIL_LABELS = { avatar: 'Skins', store: 'Tienda', downloads: 'Descargas', guides: 'Guías', help: 'Ayuda', settings: 'Ajustes' };

async function reach(page, language, value, how) {
  if (how === null || how === 'social') {
    const rail = page.getByRole('navigation', { name: say(language, 'Navegación principal') });
    const label = how === 'social' ? 'Chat' : say(language, RAIL_LABELS[value]);
    await rail.getByRole('button', { name: label, exact: true }).click();
  } else {
    await how(page, language);
  }
  await page.waitForSelector(`${WORKSPACE} [data-page="${value}"]`);
  // Pictures of the page are drawn before it is photographed or read.
  await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
}

// Walks the tour once in `language`; yields, per page value, the workspace texts, and in Spanish also takes
// the screenshot and the keyboard walk. `open` starts the page (demonstration mode or the scripted shell).
async function tour(open, language, suffix, social) {
  const { context, page, errors, blocked } = await open(language);
  const seen = {};
  try {
    await page.waitForSelector('[data-screen="shell"]');
    for (const [value, how] of TOUR) {
      if (how === 'social' && !social) continue;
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

async function checkTour(open, suffix, { social = false } = {}) {
  const drawings = {};
  for (const language of ['es', 'en', 'fr']) drawings[language] = await tour(open, language, suffix, social);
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
  assert.deepEqual(Object.keys(drawings.es).sort(), TOUR.filter(([, how]) => social || how !== 'social').map(([value]) => value).sort());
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

  it('inside the scripted desktop shell, where the back-end offers the social service: every page with the chat', async () => {
    const installed = { status: 'ready', downloaded: true, progress: 100 };
    const social = await startFakeBackend();
    social.answer('GET', '/v1/social/capabilities', { json: { enabled: true, configured: true, https_ready: false, features: ['chat'], unavailable_reason: null } });
    const open = (language) =>
      kit.openPage({
        allowOrigins: [social.url],
        shell: {
          commands: {
            refresh_auth: { status: 'profile_loaded', message: 'Perfil cargado', profile: JSON.parse(STORED_PROFILE).profile },
            instances: [],
            install_state: { byEdition: {}, otherwise: installed },
            ensure_social_session: null,
            social_request: { items: [], sent: [] },
          },
          storage: { 'quillon-settings': quietSettings({ backendUrl: social.url, language }) },
        },
      });
    try {
      await checkTour(open, '-desktop', { social: true });
    } finally {
      await social.close();
    }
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

// ---- the skins page inside the scripted desktop shell ----

describe('skins page', () => {
  const SKIN_URL = 'https://textures.minecraft.net/texture/5e1f0a7c9b3d';
  const profile = { ...JSON.parse(STORED_PROFILE).profile, skin_url: SKIN_URL, skin_variant: 'classic' };
  const MIRROR = 'https://assets.mcasset.cloud/1.21.1/assets/minecraft/textures/entity/player';
  const DEFAULTS = [['steve', 'wide'], ['alex', 'slim'], ['ari', 'slim'], ['efe', 'wide'], ['kai', 'slim'], ['makena', 'wide'], ['noor', 'wide'], ['sunny', 'slim'], ['zuri', 'slim']];
  // Each default skin in its own colours, so that every card shows which texture it wears.
  const hue = (index) => [[0.85, 0.3, 0.3], [0.3, 0.75, 0.35], [0.3, 0.45, 0.9], [0.9, 0.75, 0.2], [0.7, 0.35, 0.85], [0.25, 0.8, 0.8], [0.95, 0.55, 0.2], [0.6, 0.6, 0.6], [0.9, 0.45, 0.65]][index];
  const routes = {
    'https://textures.minecraft.net/**': partsSkinPng({ head: [0.95, 0.85, 0.7], body: [0.1, 0.55, 0.3], arms: [0.95, 0.85, 0.7], legs: [0.15, 0.25, 0.6] }),
    ...Object.fromEntries(
      DEFAULTS.map(([name, model], index) => [`${MIRROR}/${model}/${name}.png`, partsSkinPng({ head: hue(index), body: hue((index + 3) % 9), arms: hue(index), legs: hue((index + 6) % 9) })]),
    ),
  };
  const upload = Buffer.from(partsSkinPng({ head: [1, 0.8, 0.1], body: [0.8, 0.1, 0.1], arms: [1, 0.8, 0.1], legs: [0.1, 0.1, 0.1] }));

  // Every preview canvas inside `region` has drawn its model.
  const modelsDrawn = (page, region, count) =>
    page.waitForFunction(
      ([selector, expected]) => {
        const canvases = [...document.querySelectorAll(`${selector} .minecraft-skin-preview canvas`)];
        return (
          canvases.length === expected &&
          canvases.every((canvas) => {
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let drawn = 0;
            for (let i = 3; i < data.length; i += 4) if (data[i] > 0 && (drawn += 1) > 500) return true;
            return false;
          })
        );
      },
      [region, count],
    );
  const shootAs = async (page, name) => {
    const path = join(kit.outDir, `${name}.png`);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path, animations: 'disabled' });
    console.log(`screenshot: ${path}`);
  };

  it('the saved and default skins drawn; an uploaded PNG is sent to apply_skin byte for byte and saved', async () => {
    const { context, page, errors, blocked } = await kit.openPage({
      allowOrigins: [backend.url],
      routes,
      shell: {
        commands: {
          instances: [],
          install_state: { byEdition: {}, otherwise: { status: 'ready', downloaded: true, progress: 100 } },
          apply_skin: { ...profile, skin_url: 'https://textures.minecraft.net/texture/0d9c8b7a6f5e', skin_variant: 'slim' },
        },
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile }) },
      },
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Skins', exact: true }).click();
      await page.waitForSelector(`${WORKSPACE} [data-page="avatar"]`);
      // The stage and nine default skins; the profile's own skin is mirrored but not listed.
      await modelsDrawn(page, WORKSPACE, 10);
      assert.equal(await page.getByText('Todavía no tienes skins guardadas. Sube un PNG para empezar.').count(), 1);
      // The name tag is drawn in the launcher's pixel face and the page's text in Barlow: both faces reach
      // "loaded" (the browser refuses a WOFF2 file it cannot decode, and the face then ends in "error").
      const faces = await page.evaluate(async () => {
        const tag = document.querySelector('.skins-nametag');
        const pixel = await document.fonts.load('13px Minecraft', tag.textContent);
        await document.fonts.ready;
        const statuses = (family, weight) =>
          [...document.fonts].filter((face) => face.family.replace(/["']/g, '') === family && (!weight || face.weight === weight)).map((face) => face.status);
        return {
          tagFont: getComputedStyle(tag).fontFamily.split(',')[0].replace(/["']/g, ''),
          pixel: pixel.length,
          Minecraft: statuses('Minecraft'),
          Barlow400: statuses('Barlow', '400'),
          failed: [...document.fonts].filter((face) => face.status === 'error').map((face) => `${face.family} ${face.weight}`),
        };
      });
      assert.deepEqual(faces, { tagFont: 'Minecraft', pixel: 1, Minecraft: ['loaded'], Barlow400: ['loaded'], failed: [] });

      await page.setInputFiles(`${WORKSPACE} input[data-picker="upload"]`, { name: 'Prueba Roja.png', mimeType: 'image/png', buffer: upload });
      const editor = page.getByRole('dialog', { name: 'Editar skin' });
      await editor.waitFor();
      await editor.getByRole('button', { name: 'Slim', exact: true }).click();
      await modelsDrawn(page, '.skin-editor', 1);
      await shootAs(page, 'skins-editor');
      await editor.getByRole('button', { name: 'Guardar cambios' }).click();
      await editor.waitFor({ state: 'detached' });

      const [, args] = (await page.evaluate(() => window.__test.calls)).find(([name]) => name === 'apply_skin');
      assert.deepEqual(Object.keys(args).sort(), ['clientId', 'texture', 'variant']);
      assert.deepEqual(args.texture, Array.from(upload));
      assert.equal(args.variant, 'slim');
      assert.equal(await page.locator('.skins-message').textContent(), 'skin actualizada');
      const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('quillon-saved-skins')));
      assert.deepEqual(saved.map((skin) => [skin.label, skin.variant, skin.equipped]), [['Prueba Roja', 'slim', true]]);
      assert.equal(saved[0].dataUrl, `data:image/png;base64,${upload.toString('base64')}`);

      // A default skin chosen on the stage offers to apply it.
      await page.locator(`${WORKSPACE} [data-skin="default-alex"]`).click();
      await page.getByRole('button', { name: 'Aplicar' }).waitFor();
      await modelsDrawn(page, WORKSPACE, 11);
      await shootAs(page, 'skins');
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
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
      // Global maintenance: every edition's pill says so.
      assert.deepEqual(await page.$$eval(`${WORKSPACE} .server-state-pill`, (pills) => pills.map((pill) => pill.textContent)), Array(6).fill('Mantenimiento'));
      assert.equal(await page.locator(`${WORKSPACE} .news-section__count`).textContent(), '2 publicaciones');
      // The outside text is drawn as its characters; no element came of it.
      assert.equal(await page.locator('[data-news="n-2"] .news-card__content').textContent(), '<img src=x onerror=alert(1)>');
      assert.equal(await page.locator(`${WORKSPACE} .news-section img`).count(), 0);
      // A signature without the back-end's check result is no verified badge.
      assert.equal(await page.locator('[data-news="n-2"] .news-card__signature').count(), 0);
      await page.getByRole('button', { name: 'Leer más' }).first().click();
      assert.equal(await page.locator('[data-news="n-1"] .news-card__toggle').getAttribute('aria-expanded'), 'true');
      // Tall enough to hold the banner, the pills and the news at once.
      await page.setViewportSize({ width: 1280, height: 1500 });
      await page.evaluate(() => document.querySelector('.library__scroll')?.scrollTo(0, 0));
      await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
      const path = join(kit.outDir, 'library-news.png');
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path, animations: 'disabled' });
      console.log(`screenshot: ${path}`);
      // The news and the status are drawn; the capabilities are asked for beside them, with nothing on the page
      // to wait for: the back-end's own record tells when that request has arrived.
      await server.waitForRequest((entry) => entry.path === '/v1/social/capabilities');
      const log = server.requests.filter((entry) => entry.path.startsWith('/v1/'));
      assert.deepEqual([...new Set(log.map((entry) => `${entry.method} ${entry.path}`))].sort(), ['GET /v1/public/news', 'GET /v1/public/status', 'GET /v1/social/capabilities']);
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

// ---- the account popover inside the scripted desktop shell ----

describe('account popover', () => {
  const SKIN = 'https://textures.minecraft.net/texture/prueba-cara';
  const DISCORD_AVATAR = 'https://cdn.discordapp.com/avatars/d1/cara.png';
  const profile = { ...JSON.parse(STORED_PROFILE).profile, skin_url: SKIN };
  const open = (language, discord) =>
    kit.openPage({
      allowOrigins: [backend.url],
      routes: { [SKIN]: skinPng(), [DISCORD_AVATAR]: solidPng(40, 40, [88, 101, 242]) },
      shell: {
        commands: {
          instances: [],
          install_state: { status: 'ready', downloaded: true, progress: 100 },
          ...(discord ? { discord_profile: discord } : {}),
        },
        storage: {
          'quillon-settings': quietSettings({ backendUrl: backend.url, language }),
          'quillon-auth-profile': JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile }),
        },
      },
    });
  const openPopover = async (page, language) => {
    await page.waitForSelector('[data-screen="shell"]');
    await page.getByRole('navigation', { name: say(language, 'Navegación principal') }).getByRole('button', { name: say(language, 'Cuenta') }).click();
    await page.waitForSelector('.account-popover');
  };

  it('shows the face cut from the skin, the linked Discord profile, and reads in three languages', async () => {
    const drawn = {};
    for (const language of ['es', 'en', 'fr']) {
      const { context, page, errors, blocked } = await open(language, { id: 'd1', name: 'Nube', avatar_url: DISCORD_AVATAR });
      try {
        await openPopover(page, language);
        await page.waitForSelector('.discord-card[data-linked="true"] img');
        await page.waitForFunction(() => [...document.querySelectorAll('.account-popover img')].every((img) => img.complete));
        drawn[language] = await regionTexts(page, '.account-popover');
        assert.deepEqual(errors, []);
        assert.deepEqual(blocked, []);
        if (language !== 'es') continue;
        // The popover's avatar is the face drawn from the texture: the face cell, the hat texel above it, the
        // transparent corner on the dark background (44 px showing 64 canvas pixels).
        await page.waitForSelector('.account-avatar--popover canvas[data-avatar="face"]');
        await page.waitForFunction((skin) => performance.getEntriesByName(skin).length > 0, SKIN);
        const avatar = page.locator('.account-avatar--popover');
        const box = await avatar.boundingBox();
        assert.deepEqual([box.width, box.height], [44, 44]);
        const shot = decodePng(await avatar.screenshot({ animations: 'disabled' }));
        const near = (actual, expected) => actual.slice(0, 3).every((value, index) => Math.abs(value - expected[index]) <= 8);
        assert.ok(near(shot.at(20, 20), [255, 0, 0]), `face ${shot.at(20, 20)}`);
        assert.ok(near(shot.at(8, 8), [0, 0, 255]), `hat ${shot.at(8, 8)}`);
        assert.ok(near(shot.at(40, 40), [0x18, 0x18, 0x18]), `background ${shot.at(40, 40)}`);
        assert.equal(await page.locator('.discord-card__title').textContent(), 'Discord conectado ✓');
        assert.equal(await page.locator('.account-popover__plays').textContent(), 'Juegas con tu cuenta Microsoft de Minecraft Java.');
        const walk = await keyboardWalk(page, '.account-popover');
        assert.deepEqual([walk.unreached, walk.ringless], [[], []]);
        await page.evaluate(() => document.activeElement?.blur());
        const path = join(kit.outDir, 'account-popover.png');
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path, animations: 'disabled' });
        console.log(`screenshot: ${path}`);
        const calls = await page.evaluate(() => window.__test.calls.filter(([name]) => name.includes('discord')));
        assert.deepEqual(calls, [['discord_profile', { backendUrl: backend.url }]]);
        // Escape closes the popover.
        await page.keyboard.press('Escape');
        await page.waitForSelector('.account-popover', { state: 'detached' });
      } finally {
        await context.close();
      }
    }
    const problems = [];
    for (const language of ['en', 'fr']) problems.push(...untranslatedTexts(drawn.es, drawn[language], { ...tables[language], allow: ['Arboleda', 'Nube'] }));
    assert.deepEqual(problems, []);
  });

  it('a skin that fails to load falls back to the avatar services; a refused Discord query shows the optional card', async () => {
    const { context, page, errors } = await kit.openPage({
      allowOrigins: [backend.url],
      routes: { [SKIN]: { status: 404, type: 'text/plain', body: 'no' }, 'https://crafatar.com/**': solidPng(96, 96, [30, 160, 60]) },
      shell: {
        commands: { instances: [], install_state: { status: 'ready', downloaded: true, progress: 100 }, discord_profile: { fail: 'no se encontro una credencial guardada' } },
        storage: {
          'quillon-settings': quietSettings({ backendUrl: backend.url }),
          'quillon-auth-profile': JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile }),
        },
      },
    });
    try {
      await openPopover(page, 'es');
      const image = page.locator('.account-avatar--popover img[data-avatar="image"]');
      await image.waitFor();
      assert.equal(await image.getAttribute('src'), `https://crafatar.com/avatars/${profile.id}?size=96&overlay`);
      assert.equal(await page.locator('.discord-card__title').textContent(), 'Discord (opcional)');
      assert.equal(await page.locator('.discord-card__status').count(), 0);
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

// ---- the library page inside the scripted desktop shell ----

describe('library page', () => {
  const STATUS = {
    servers: [
      { id: 'quillon-cobble', key: 'cobble', name: 'Cobble Quillon', state: 'Abierto', online: true, players_online: 3, players_max: 100 },
      { id: 'quillon-rpg', key: 'rpg', name: 'RPG Quillon', state: 'Mantenimiento', maintenance: true, maintenance_reason: 'Nuevas mazmorras' },
      { id: 'quillon-vanilla', key: 'vanilla', name: 'Vanilla Quillon', state: 'Abre pronto', online: false },
    ],
  };
  // Texts of this fixture that come from the back-end, and the pill's tooltip with its numbers.
  const OUTSIDE = ['Nuevas mazmorras', /^\d+\/\d+ jugadores$/];
  const installed = { status: 'ready', downloaded: true, progress: 100 };
  const missing = { status: 'not_installed', downloaded: false, progress: 0 };

  async function openLibrary(server, language) {
    const opened = await kit.openPage({
      allowOrigins: [server.url],
      shell: {
        commands: {
          instances: [],
          edition_recommendation: { total_memory_mb: 8192, logical_cores: 8, edition: 'light' },
          install_state: { byEdition: { 'quillon-cobble/full': installed, 'quillon-rpg/light': installed }, otherwise: missing },
        },
        storage: {
          'quillon-settings': quietSettings({ backendUrl: server.url, language }),
          'quillon-auth-profile': STORED_PROFILE,
          'quillon-recently-played-instances': JSON.stringify(['quillon-cobble']),
          // Played "a moment ago" however long the page takes to load on a busy machine.
          'quillon-instance-stats-v1:quillon-cobble': JSON.stringify({ playedMs: 5_400_000, lastPlayedAt: new Date(Date.now() + 3_600_000).toISOString(), lastPlayedEdition: 'full' }),
        },
      },
    });
    const { page } = opened;
    await page.waitForSelector(`${WORKSPACE} .library-featured`);
    await page.waitForSelector(`${WORKSPACE} .server-state-pill.is-online`);
    await page.waitForSelector(`${WORKSPACE} .library-group .library-card[data-instance="quillon-rpg"][data-edition="light"]`);
    await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
    return opened;
  }

  async function photograph(page, name) {
    const path = join(kit.outDir, `${name}.png`);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path, animations: 'disabled' });
    console.log(`screenshot: ${path}`);
  }

  it('featured card, both groups and pills; the keyboard walk; the suggestion dialog; translated in en and fr', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/public/status', { json: STATUS });
    const drawings = {};
    try {
      for (const language of ['es', 'en', 'fr']) {
        const { context, page, errors, blocked } = await openLibrary(server, language);
        try {
          drawings[language] = await regionTexts(page, WORKSPACE);
          if (language !== 'es') continue;
          const featured = page.locator('.library-featured');
          assert.equal(await featured.getAttribute('data-instance'), 'quillon-cobble');
          assert.equal(await page.locator('#library-featured-title').textContent(), 'Cobble Quillon — Completa');
          assert.equal(await featured.locator('.library-featured__played').textContent(), 'Última partida: hace un momento');
          assert.equal(await featured.locator('.library-featured__play').textContent(), 'Jugar');
          const headings = await page.$$eval('.library-group__heading', (nodes) => nodes.map((node) => node.textContent));
          assert.deepEqual(headings, ['Descargadas2 · incluye la destacada', 'Disponibles para descargar4']);
          assert.deepEqual(await page.$$eval('.library-card', (cards) => cards.map((card) => `${card.dataset.instance}/${card.dataset.edition}`)), [
            'quillon-rpg/light',
            'quillon-rpg/full',
            'quillon-vanilla/full',
            'quillon-cobble/light',
            'quillon-vanilla/light',
          ]);
          assert.deepEqual(await page.$$eval('.library-featured .server-state-pill, .library-card[data-edition="full"] .server-state-pill', (pills) => pills.map((pill) => `${pill.textContent}|${pill.title}`)), [
            'En línea|3/100 jugadores',
            'Mantenimiento|Nuevas mazmorras',
            'Cerrado|Cerrado',
          ]);
          // Tall enough to hold the featured card and both groups.
          await page.setViewportSize({ width: 1280, height: 1500 });
          await page.waitForFunction((region) => [...document.querySelectorAll(`${region} img`)].every((img) => img.complete), WORKSPACE);
          await photograph(page, 'library');
          await page.setViewportSize({ width: 1280, height: 720 });

          const walk = await keyboardWalk(page, WORKSPACE);
          assert.deepEqual([walk.unreached, walk.ringless], [[], []]);
          assert.ok(walk.expected.includes('button "Abrir Tienda oficial QUILLON"') && walk.expected.includes('button "Ver instancia"'), walk.expected.join(', '));

          // RPG full on 8 GB: the suggestion, with Aceptar focused; its own keyboard walk; Escape returns focus.
          const rpgOpen = page.locator('.library-card[data-instance="quillon-rpg"][data-edition="full"] .library-card__open');
          await rpgOpen.focus();
          await page.keyboard.press('Enter');
          const dialog = page.getByRole('dialog', { name: 'Prueba la versión Light' });
          await dialog.waitFor();
          assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Aceptar');
          await photograph(page, 'library-suggestion');
          const inDialog = await keyboardWalk(page, '.light-suggestion');
          assert.deepEqual([inDialog.expected, inDialog.unreached, inDialog.ringless], [['button "No volver a mostrar"', 'button "Aceptar"'], [], []]);
          // Tab stays inside the dialog.
          for (let step = 0; step < 3; step += 1) await page.keyboard.press('Tab');
          assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('.light-suggestion'))), true);
          await page.keyboard.press('Escape');
          await dialog.waitFor({ state: 'detached' });
          assert.equal(await page.evaluate(() => document.activeElement?.closest('.library-card')?.getAttribute('data-instance')), 'quillon-rpg');
          assert.equal(await page.locator(`${WORKSPACE} [data-page]`).getAttribute('data-page'), 'home');
          assert.deepEqual(errors, []);
          assert.deepEqual(blocked, []);
        } finally {
          await context.close();
        }
      }
    } finally {
      await server.close();
    }
    const problems = [];
    for (const language of ['en', 'fr']) {
      for (const text of untranslatedTexts(drawings.es, drawings[language], { ...tables[language], allow: [...FIXTURE_TEXTS, ...OUTSIDE] })) problems.push(`${language}: ${text}`);
    }
    assert.deepEqual(problems, []);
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

  it('the translation check names the untranslated text, and a row kept Spanish on purpose', async () => {
    const spanish = await fixtureTexts('es', FIXTURE);
    const french = await fixtureTexts('fr', FIXTURE);
    assert.deepEqual(
      french.map((entry) => entry.text),
      ['Paramètres', 'Accueil', 'Texto de prueba sin traducir', 'Fermer'],
    );
    assert.deepEqual(untranslatedTexts(spanish, french, tables.fr), ['Texto de prueba sin traducir']);
    const english = await fixtureTexts('en', FIXTURE);
    assert.deepEqual(untranslatedTexts(spanish, english, tables.en), ['Texto de prueba sin traducir']);
    // A text the language keeps Spanish on purpose passes; the same text left Spanish otherwise does not.
    assert.deepEqual(untranslatedTexts(spanish, spanish, { ...tables.fr, keptSpanish: ['Ajustes', 'Inicio'] }), ['Texto de prueba sin traducir', 'title: Cerrar']);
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

// ---- the report dialog inside the scripted desktop shell ----

const REPORT_DRAFT = {
  draft_id: '5b9e2c1d-7a44-4f0e-9d3b-2e6f8a1c0b57',
  payload: {
    description: 'Al entrar al servidor el juego se queda en negro y se cierra.',
    instance_id: 'quillon-cobble',
    server: 'COBBLE QUILLON',
    edition: 'full',
    player_name: 'Arboleda',
    attach_logs: true,
    launcher_version: '0.1.26',
    os: 'linux x86_64',
    ram_mb: 15872,
    cpu: 'x86_64; 8 núcleos lógicos',
    logs: {
      launcher: '[21:04:11] INFO preparando quillon-cobble\n[21:04:12] INFO token=[REDACTED]\n[21:04:19] INFO Minecraft iniciado (4121)',
      launch: '',
    },
  },
  bytes: 1536,
};

describe('report dialog', () => {
  it('previews the core-built draft, sends it, shows the code; the keyboard stays inside the dialog', async () => {
    const { context, page, errors, blocked } = await kit.openPage({
      allowOrigins: [backend.url],
      shell: {
        commands: {
          instances: [],
          install_state: { byEdition: {}, otherwise: { status: 'ready', downloaded: true, progress: 100 } },
          prepare_report: REPORT_DRAFT,
          send_report: 'pending',
        },
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Ayuda', exact: true }).click();
      const opener = page.locator(`${WORKSPACE} button`, { hasText: 'Reportar un problema' });
      await opener.click();
      const dialog = page.getByRole('dialog', { name: 'Reportar un problema' });
      await dialog.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Cerrar reporte');

      await dialog.locator('textarea').fill('  Al entrar al servidor el juego se queda en negro y se cierra.');
      await dialog.getByRole('button', { name: 'Revisar antes de enviar' }).click();
      await dialog.locator('.report-preview').waitFor();
      const [, prepareArgs] = (await page.evaluate(() => window.__test.calls)).find(([name]) => name === 'prepare_report');
      assert.deepEqual(prepareArgs, {
        input: {
          description: '  Al entrar al servidor el juego se queda en negro y se cierra.',
          instance_id: 'quillon-cobble',
          server: 'COBBLE QUILLON',
          edition: 'full',
          player_name: 'Arboleda',
          attach_logs: true,
        },
      });
      assert.equal(await dialog.locator('.report-preview__title').textContent(), 'Esto se va a enviar · 1.5 KB / 1 MB');
      await dialog.locator('details[data-log="launcher"] summary').click();
      // The dialog scrolls inside itself: show the preview.
      await dialog.evaluate((element) => {
        element.scrollTop = element.scrollHeight;
      });
      await kit.shoot(page, 'report-preview');

      // Tab and Shift+Tab, twice round, never leave the dialog and reach every control in it.
      const inside = () => page.evaluate(() => Boolean(document.activeElement?.closest('[role="dialog"]')) && document.activeElement.outerHTML.slice(0, 60));
      const reached = new Set();
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let step = 0; step < 24; step += 1) {
          await page.keyboard.press(key);
          const at = await inside();
          assert.ok(at, `${key} #${step + 1} left the dialog`);
          reached.add(at);
        }
      }
      // Close, text field, two choices, check box, review, two summaries (the crash log is absent), the open
      // log, send.
      assert.equal(reached.size, 10);

      await dialog.getByRole('button', { name: 'Enviar reporte' }).click();
      await dialog.getByRole('button', { name: 'Enviando…' }).waitFor();
      // Escape while the upload runs does nothing.
      await page.keyboard.press('Escape');
      assert.equal(await dialog.count(), 1);
      await page.evaluate(() => window.__test.settle('send_report', { code: 'QLN-7K2M-91XQ' }));
      await dialog.locator('.report-receipt').waitFor();
      assert.equal(await dialog.locator('.report-receipt p').first().textContent(), 'Reporte enviado. Código: QLN-7K2M-91XQ');
      const [, sendArgs] = (await page.evaluate(() => window.__test.calls)).find(([name]) => name === 'send_report');
      assert.deepEqual(sendArgs, { draftId: REPORT_DRAFT.draft_id, backendUrl: backend.url });
      await kit.shoot(page, 'report-receipt');

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Reportar un problema');
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }
  });
});

// ---- guides and help ----

describe('guides and help', () => {
  const openSignedIn = (language) =>
    kit.openPage({
      allowOrigins: [backend.url],
      storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url, language }), 'quillon-auth-profile': STORED_PROFILE },
    });
  const railButton = (page, name, language = 'es') =>
    page.getByRole('navigation', { name: say(language, 'Navegación principal') }).getByRole('button', { name: say(language, name), exact: true });

  it('a guide opened with its steps, a search and its reset, then the guides in English', async () => {
    const { context, page, errors, blocked } = await openSignedIn('es');
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await railButton(page, 'Guías').click();
      await page.waitForSelector(`${WORKSPACE} [data-page="guides"]`);
      await page.locator('[data-chips="servers"] button', { hasText: 'Cobble Quillon' }).click();
      await page.locator('[data-chips="categories"] button', { hasText: 'Comandos' }).click();
      const card = page.locator('[data-guide="cobble-comandos"]');
      await card.getByRole('button', { name: 'Ver guía' }).click();
      assert.equal(await card.getByRole('button', { name: 'Cerrar guía' }).getAttribute('aria-expanded'), 'true');
      assert.equal(await card.locator('ol li').count(), 4);
      await page.waitForFunction(() => [...document.querySelectorAll('.workspace img')].every((img) => img.complete));
      await kit.shoot(page, 'guides-expanded');

      // A search runs over every topic of the server and collapses the open guide.
      await page.getByRole('searchbox', { name: 'Buscar en guías' }).fill('bayas apricorn');
      await page.waitForSelector('[data-guide="cobble-capturar"]');
      assert.equal(await page.locator('[data-guide]').count(), 1);
      assert.equal(await page.locator('.guides__path').textContent(), 'Resultados en Cobble Quillon');
      await page.getByRole('searchbox', { name: 'Buscar en guías' }).fill('nadie escribe esto');
      await page.getByRole('heading', { name: 'Sin resultados' }).waitFor();
      await page.getByRole('button', { name: 'Restablecer filtros' }).click();
      await page.waitForSelector('[data-guide="red-launcher-no-abre"]');
      assert.deepEqual(await page.locator('[aria-pressed="true"]').allTextContents(), ['Red QUILLON4', 'Problemas comunes']);
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
    }

    const english = await openSignedIn('en');
    try {
      await english.page.waitForSelector('[data-screen="shell"]');
      await railButton(english.page, 'Guías', 'en').click();
      await english.page.waitForSelector(`${WORKSPACE} [data-page="guides"]`);
      await english.page.getByRole('heading', { name: 'The launcher does not open or stays loading' }).waitFor();
      assert.deepEqual(await english.page.locator('[data-chips="categories"] button').allTextContents(), ['Common problems', 'First steps']);
      await english.page.locator('[data-guide="red-launcher-no-abre"]').getByRole('button', { name: 'View guide' }).click();
      await kit.shoot(english.page, 'guides-en');
      assert.deepEqual(english.errors, []);
    } finally {
      await english.context.close();
    }
  });

  it('help: a question opens with its steps, "Ir a las Guías" opens the guides', async () => {
    const { context, page, errors } = await openSignedIn('es');
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await railButton(page, 'Ayuda').click();
      const question = page.locator('details', { hasText: '¿Completa o Light? ¿Cuál elijo?' });
      await question.locator('summary').click();
      assert.equal(await question.locator('li').count(), 4);
      assert.equal(await question.locator('li strong').nth(1).textContent(), '16 GB de RAM');
      await kit.shoot(page, 'help-open');
      await page.getByRole('button', { name: 'Ir a las Guías' }).click();
      await page.waitForSelector(`${WORKSPACE} [data-page="guides"]`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

// ---- the play flow's download bar inside the scripted desktop shell ----
