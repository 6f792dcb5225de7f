// Shared kit for the browser tests of the interface's pages: the real build served on 127.0.0.1, a scripted
// stand-in for the desktop shell, outside image hosts answered with pictures the test makes itself, one
// screenshot helper, and the two page checks (keyboard walk with focus rings, translated texts).
//
// Rules every page follows, and which these checks hold it to:
// - Text from outside (news, store, guides, chat, error bodies, names) is a React text child, never
//   `dangerouslySetInnerHTML` or `innerHTML`; markup inside such text becomes elements.
// - A composed sentence keeps its fixed Spanish parts in text nodes of their own ("Jugadores en línea: "
//   then the number), so that the translator's whole-text tables match them.
// - Every text a page draws has its row in src/i18n/pages.ts with the English and French forms.
// - Every enabled control of a page is reached with Tab and shows the focus ring.
// - No request leaves the page's origin, the fake back-end or the routes a test answers itself.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, createServer as createViteServer } from 'vite';
import { CHROMIUM, serveStatic, startBrowser } from './host.mjs';
import { generate } from '../../scripts/generate.mjs';
import { encodePng } from '../../scripts/raster.mjs';
import { partsSkinPng } from '../unit/skinTexture.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = resolve(here, '../..');

export const PROFILE = { id: '0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b', name: 'Arboleda', auth_provider: 'microsoft' };
export const STORED_PROFILE = JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: PROFILE });

// Presses `play` until `asked()` holds (the page asked the core for what the test follows). The page gives
// its reachability check of the server 2.5 s, which a loaded machine can exceed: the launch zone then shows
// the failure, and Play is pressed again as a player would. Each press first waits for the zone to leave
// the failure it may still show from the press before.
export async function pressPlayUntil(page, play, asked, presses = 5) {
  const failed = () => page.evaluate(() => Boolean(document.querySelector('.detail-launch')?.classList.contains('is-error')));
  const until = async (check) => {
    const deadline = Date.now() + 120_000;
    while (!(await check())) {
      if (Date.now() > deadline) return false;
      await new Promise((done) => setTimeout(done, 50));
    }
    return true;
  };
  for (let press = 0; press < presses; press += 1) {
    await play.click();
    await until(async () => (await asked()) || !(await failed()));
    await until(async () => (await asked()) || (await failed()));
    if (await asked()) return;
  }
  assert.fail(`Play never got as far as the test follows: ${await page.evaluate(() => document.querySelector('.detail-launch__line')?.textContent)}`);
}

// Settings that keep the page quiet (no update check), pointing at `backendUrl`, in `language`.
export function quietSettings({ backendUrl = 'http://127.0.0.1:8787', language } = {}) {
  return JSON.stringify({ auto_update: false, backend_url: backendUrl, ...(language ? { language } : {}) });
}

// ---- a scripted desktop shell, installed before the page's scripts run ----
//
// `config.commands` answers each command: a value resolves it, "pending" holds it until the test calls
// `window.__test.settle(name, value)`, `{ byEdition, otherwise }` answers by "<instanceUuid>/<edition>",
// `{ fail: text }` refuses it with that failure text, `{ forward: true }` sends a `social_request` on to
// the back-end it names (method, path and JSON body, as the core does, without the session token) and
// answers its JSON reply or refuses with its body, and a missing command is refused as the shell
// refuses it. `window.__test.answer(name, rule)` sets the rule for the calls that come after it.
// `window.__test.emit` sends an event to the page's listeners; `config.storage` is written to local storage
// first.
export function fakeShell(config) {
  const calls = [];
  const operations = [];
  const pending = new Map();
  const listeners = new Map();
  const answer = (name, args) => {
    const rule = config.commands[name];
    if (rule === undefined) return Promise.reject(new Error(`comando no disponible: ${name}`));
    if (rule && typeof rule === 'object' && 'fail' in rule) return Promise.reject(rule.fail);
    if (rule && typeof rule === 'object' && rule.forward) {
      const hasBody = args.body !== null && args.body !== undefined;
      return fetch(`${String(args.backendUrl).replace(/\/$/, '')}${args.path}`, {
        method: args.method ?? 'GET',
        headers: hasBody ? { 'Content-Type': 'application/json' } : {},
        body: hasBody ? JSON.stringify(args.body) : undefined,
      }).then(async (response) => {
        const text = await response.text();
        if (!response.ok) throw text;
        return text ? JSON.parse(text) : null;
      });
    }
    if (rule === 'pending') return new Promise((resolveCall, rejectCall) => pending.set(name, { resolveCall, rejectCall }));
    if (rule && typeof rule === 'object' && 'byEdition' in rule) return Promise.resolve(rule.byEdition[`${args.instanceUuid}/${args.edition}`] ?? rule.otherwise);
    return Promise.resolve(rule);
  };
  Object.defineProperty(window, '__QUILLON_SHELL__', {
    value: Object.freeze({
      kind: 'test',
      invoke: (name, args) => {
        calls.push([name, args]);
        return answer(name, args);
      },
      call: (operation) => {
        operations.push(operation);
        if (operation === 'window:is_maximized') return Promise.resolve(Boolean(config.maximized));
        if (operation === 'app:version') return Promise.resolve('0.1.26');
        return Promise.resolve(null);
      },
      listen: (event, callback) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(callback);
        return () => listeners.get(event).delete(callback);
      },
    }),
  });
  window.__test = {
    calls,
    operations,
    settle: (name, value) => pending.get(name)?.resolveCall(value),
    answer: (name, rule) => {
      config.commands[name] = rule;
    },
    emit: (event, payload) => listeners.get(event)?.forEach((callback) => callback({ event, payload })),
  };
  for (const [key, value] of Object.entries(config.storage ?? {})) localStorage.setItem(key, value);
  // Every screen the page shows, in order.
  window.__test.screens = [];
  new MutationObserver(() => {
    const screen = document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? (document.querySelector('.update-screen') ? 'update' : null);
    const seen = window.__test.screens;
    if (screen && seen[seen.length - 1] !== screen) seen.push(screen);
  }).observe(document, { subtree: true, childList: true });
}

function seedStorage(storage) {
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

// ---- pictures for the outside image hosts ----

// A PNG of `width` x `height` pixels of one colour (0..255 per channel).
export function solidPng(width, height, [r, g, b, a = 255]) {
  return encodePng(width, height, () => [r / 255, g / 255, b / 255, a / 255]);
}

const AVATAR_SERVICE_ROUTES = {
  ...Object.fromEntries(
    ['https://crafatar.com/**', 'https://mc-heads.net/**', 'https://minotar.net/**'].map((pattern) => [pattern, solidPng(96, 96, [120, 90, 60])]),
  ),
  // The skins page reads the game's default skins from the asset mirror: a generated skin stands in.
  'https://assets.mcasset.cloud/**': partsSkinPng({ head: [0.55, 0.55, 0.6], body: [0.3, 0.3, 0.4], arms: [0.45, 0.45, 0.5], legs: [0.2, 0.2, 0.25] }),
};

// The community web site's download catalogue, read by the downloads page whenever it opens: answered "not
// found" unless a test routes it itself, so that the page keeps its built-in date.
export const DOWNLOAD_CATALOGUE_URL = 'https://ferncastwood.com/data/descargas.json';
const COMMUNITY_SITE_ROUTES = {
  [DOWNLOAD_CATALOGUE_URL]: { status: 404, type: 'application/json', body: '{}', headers: { 'Access-Control-Allow-Origin': '*' } },
};

// ---- the site, the browser and the pages ----

// Serves the built interface on 127.0.0.1 and starts Chromium: the build folder's own interface when
// QUILLON_UI_DIST names it (ctest does: the output of the same npm build that the launcher embeds, made once
// by the project's build), else a build of its own (with its generated artwork) in a temporary folder.
// Screenshots are named "<shotPrefix><name>.png" in QUILLON_E2E_OUT.
export async function startKit({ shotPrefix }) {
  assert.ok(existsSync(CHROMIUM), `no Chromium at ${CHROMIUM}`);
  const outDir = process.env.QUILLON_E2E_OUT ?? join(tmpdir(), 'quillon-ui-e2e');
  await mkdir(outDir, { recursive: true });
  const built = process.env.QUILLON_UI_DIST;
  const ownBuild = !built;
  if (built) assert.ok(existsSync(join(built, 'index.html')), `QUILLON_UI_DIST names no built interface: ${built}`);
  const siteDir = built ?? (await mkdtemp(join(tmpdir(), 'quillon-site-')));
  if (ownBuild) {
    await generate({ log: () => {} });
    await build({ root: uiRoot, configFile: join(uiRoot, 'vite.config.ts'), logLevel: 'error', build: { outDir: siteDir, emptyOutDir: true } });
  }
  const server = await serveStatic(siteDir, { fallbackToPage: true });
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await startBrowser();

  // Opens the page in a fresh context: with the scripted shell (`shell`), or in demonstration mode with
  // `storage` seeded. Requests outside the page's origin and `allowOrigins` (the fake back-end) are
  // aborted, except those a pattern of `routes` answers: { '<url glob>': Buffer | { status, type, body, headers } }.
  // `initScript`, a function, runs in the page before the page's own scripts. With `fixedTime` (milliseconds) the
  // page's clock reads that moment throughout while its timers run on, so that "how long ago" is written
  // against the fixture's own moment however long a loaded machine takes.
  async function openPage({ shell, storage, reducedMotion, routes = {}, allowOrigins = [], viewport, initScript, fixedTime } = {}) {
    const context = await browser.newContext({ viewport: viewport ?? { width: 1280, height: 720 }, reducedMotion: reducedMotion ?? 'no-preference' });
    // On a machine loaded with other work a load or a wait can take far longer than Playwright's 30 s default.
    context.setDefaultTimeout(120_000);
    if (fixedTime !== undefined) await context.clock.setFixedTime(fixedTime);
    const page = await context.newPage();
    const allowed = [origin, ...allowOrigins];
    const blocked = [];
    await page.route('**/*', (route) => {
      const url = route.request().url();
      if (allowed.some((start) => url === start || url.startsWith(`${start}/`))) return route.continue();
      blocked.push(url);
      return route.abort();
    });
    // Routes registered later take precedence over the catch-all above. The account avatar asks the public
    // avatar services for a game id's face: they answer a plain picture unless the test routes them itself;
    // the asset mirror answers a generated skin; the web site's download catalogue is not found.
    for (const [pattern, answer] of Object.entries({ ...AVATAR_SERVICE_ROUTES, ...COMMUNITY_SITE_ROUTES, ...routes })) {
      await page.route(pattern, (route) => {
        const { status = 200, type = 'image/png', body, headers } = Buffer.isBuffer(answer) ? { body: answer } : answer;
        return route.fulfill({ status, contentType: type, body, headers });
      });
    }
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    if (initScript) await page.addInitScript(initScript);
    if (shell) await page.addInitScript(fakeShell, shell);
    else if (storage) await page.addInitScript(seedStorage, storage);
    await page.goto(`${origin}/`);
    return { context, page, errors, blocked };
  }

  async function shoot(page, name) {
    await page.evaluate(() => document.fonts.ready);
    const path = join(outDir, `${shotPrefix}${name}.png`);
    await page.screenshot({ path, animations: 'disabled' });
    console.log(`screenshot: ${path}`);
    return path;
  }

  async function close() {
    await browser.close();
    await new Promise((done) => server.close(done));
    if (ownBuild) await rm(siteDir, { recursive: true, force: true });
  }

  return { origin, outDir, siteDir, browser, openPage, shoot, close };
}

// ---- the skins stage ----

// The share of the skins stage's canvas that is drawn on (0 while nothing is drawn).
export function stageCoverage(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('.skins-page__model canvas');
    if (!canvas || canvas.width < 2) return 0;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let covered = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 200) covered += 1;
    return covered / (canvas.width * canvas.height);
  });
}

// Waits until the skins stage shows a model: a good share of its canvas drawn on.
export async function waitForDrawnStage(page) {
  await page.waitForFunction(() => {
    const canvas = document.querySelector('.skins-page__model canvas');
    if (!canvas || canvas.width < 2) return false;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let covered = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 200) covered += 1;
    return covered > (canvas.width * canvas.height) / 50;
  });
}

// ---- check (b): the keyboard walk ----

// Disclosure summaries are controls too: Tab reaches them and they need the ring.
const CONTROLS = 'button, a[href], input, select, textarea, summary';

// Walks with Tab from the first control inside `region` until the focus leaves it. Yields the enabled,
// visible controls of the region that the walk never reached, and those that showed no ring when
// focused (computed outline "none" or zero wide, and no box-shadow), each described by its tag and text.
export async function keyboardWalk(page, region) {
  const expected = await page.$$eval(`${region} :is(${CONTROLS})`, (elements) =>
    elements
      .filter((element) => !element.disabled && element.getClientRects().length > 0)
      .map((element, index) => {
        element.setAttribute('data-walk', String(index));
        return `${element.tagName.toLowerCase()} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim()}"`;
      }),
  );
  if (expected.length === 0) return { expected, unreached: [], ringless: [] };
  // Tab then Shift+Tab puts the first control in keyboard focus (focus-visible), as a player reaches it.
  await page.focus(`${region} [data-walk="0"]`);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  const seen = new Map();
  for (let step = 0; step <= expected.length + 2; step += 1) {
    const focused = await page.evaluate((selector) => {
      const element = document.activeElement;
      if (!element || !element.closest(selector)) return null;
      const style = getComputedStyle(element);
      const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
      const shadow = style.boxShadow !== 'none' && style.boxShadow !== '';
      return { index: element.getAttribute('data-walk'), ring: outline || shadow };
    }, region);
    if (!focused) break;
    if (focused.index !== null && !seen.has(focused.index)) seen.set(focused.index, focused.ring);
    if (seen.size === expected.length) break;
    await page.keyboard.press('Tab');
  }
  const unreached = expected.filter((_, index) => !seen.has(String(index)));
  const ringless = expected.filter((_, index) => seen.get(String(index)) === false);
  return { expected, unreached, ringless };
}

// ---- check (c): translated texts ----

// The texts inside `region` in document order: each text node that holds a letter, and each translated
// attribute ("aria-label", "title", "placeholder") of the region's elements.
export async function regionTexts(page, region) {
  return page.$eval(region, (root) => {
    const found = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.currentNode; node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        const tag = node.parentElement?.tagName;
        if (tag !== 'SCRIPT' && tag !== 'STYLE' && /\p{L}/u.test(node.data)) found.push({ kind: 'text', text: node.data });
      } else {
        for (const name of ['aria-label', 'title', 'placeholder']) {
          const value = node.getAttribute(name);
          if (value !== null && /\p{L}/u.test(value)) found.push({ kind: name, text: value });
        }
      }
    }
    return found;
  });
}

// Texts that legitimately read the same in every language: names, and the attributes with a variable
// part that the whole-text tables cannot match.
export const SAME_IN_EVERY_LANGUAGE = [/^Quillon( Launcher)?$/, /^QUILLON\b/, /^Minecraft( Java)?$/,
  /^(Minecraft|Fabric|Forge|NeoForge|Quilt) [\d.]+$/, /^[\p{Lu}\d]{1,3}$/u];

// Compares the texts of one region drawn in Spanish (`spanish`) and in `language` (`drawn`), position by
// position. Yields every Spanish text left unchanged that is neither in `allow` (strings or patterns), nor
// kept Spanish on purpose for that language (`keptSpanish`), nor an entry of the language's table that
// maps to itself (`table`). A region whose shape differs between the two drawings is reported as such.
export function untranslatedTexts(spanish, drawn, { table = {}, keptSpanish = [], allow = [] }) {
  if (spanish.length !== drawn.length) {
    return [`the page draws ${spanish.length} texts in Spanish and ${drawn.length} in this language`];
  }
  const allowed = (text) =>
    [...SAME_IN_EVERY_LANGUAGE, ...allow].some((rule) => (typeof rule === 'string' ? rule === text : rule.test(text))) ||
    keptSpanish.includes(text) ||
    table[text] === text;
  const left = [];
  spanish.forEach((entry, index) => {
    if (drawn[index].text !== entry.text || allowed(entry.text.trim())) return;
    left.push(entry.kind === 'text' ? entry.text : `${entry.kind}: ${entry.text}`);
  });
  return left;
}

// The English and French tables and the rows that keep the Spanish text on purpose, from the sources.
export async function loadTables() {
  const vite = await createViteServer({ root: uiRoot, configFile: join(uiRoot, 'vite.config.ts'), logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
  try {
    const translator = await vite.ssrLoadModule('/src/i18n/translator.ts');
    const { PAGE_TEXTS } = await vite.ssrLoadModule('/src/i18n/pages.ts');
    const kept = (column) => PAGE_TEXTS.filter((row) => row[column] === '').map((row) => row[0]);
    return {
      en: { table: translator.tableFor('en'), keptSpanish: kept(1) },
      fr: { table: translator.tableFor('fr'), keptSpanish: kept(2) },
    };
  } finally {
    await vite.close();
  }
}
