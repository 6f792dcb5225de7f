// Starts the browser-test host (the embedded interface and the real dispatcher over loopback HTTP) and a
// headless Chromium for one test file. The host binary comes from QUILLON_UI_HOST (set by ctest).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, statSync } from 'node:fs';
import { mkdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.QUILLON_CHROMIUM ?? '/usr/bin/chromium';

// The host runs with its test routes; `url` is its address, `token` the per-run token every bridge and
// test request carries, `bridge` the query that opens the page with the HTTP bridge.
export async function startHost(extraArgs = ['--test-routes']) {
  const binary = process.env.QUILLON_UI_HOST;
  if (!binary) throw new Error('QUILLON_UI_HOST is not set');
  const child = spawn(binary, extraArgs, { stdio: ['ignore', 'pipe', 'inherit'] });
  let buffered = '';
  const [url, token] = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`host ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const match = /listening (http:\/\/127\.0\.0\.1:\d+\/)\?quillon-http-bridge=([0-9a-f]+)/.exec(buffered);
      if (match) resolve([match[1], match[2]]);
    });
  });
  const headers = { 'X-Quillon-Token': token };
  return {
    url,
    token,
    bridge: `?quillon-http-bridge=${token}`,
    async log() {
      return (await fetch(`${url}__test/log`, { headers })).json();
    },
    async emit(event, payload) {
      const response = await fetch(`${url}__test/emit/${event}`, {
        method: 'POST',
        headers: { ...headers, 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      });
      if (!response.ok) throw new Error(`emit failed: ${response.status}`);
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

// The host with its client home below `root` (the "appdata" and "localappdata" folders there), so that
// nothing it writes lands in the user's own folders; `env` entries are added to its environment.
export async function startHostWithHome(root, extraArgs, env = {}) {
  for (const folder of ['appdata', 'localappdata']) await mkdir(join(root, folder), { recursive: true });
  const given = { APPDATA: join(root, 'appdata'), LOCALAPPDATA: join(root, 'localappdata'), ...env };
  const saved = Object.fromEntries(Object.keys(given).map((name) => [name, process.env[name]]));
  Object.assign(process.env, given);
  try {
    return await startHost(extraArgs);
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

// Opens the host's page with the HTTP bridge in a fresh context that reaches only loopback addresses, with
// `storage` written to local storage first. Yields the page, its script errors and the names of the
// commands it invoked, in order.
export async function openHostPage(browser, host, storage) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  // On a machine loaded with other work a load or a wait can take far longer than Playwright's 30 s default.
  context.setDefaultTimeout(120_000);
  await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => route.abort());
  await context.addInitScript((entries) => {
    for (const [key, value] of entries) localStorage.setItem(key, value);
  }, Object.entries(storage));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const commands = [];
  page.on('request', (request) => {
    const match = /^\/__bridge\/invoke\/(.+)$/.exec(new URL(request.url()).pathname);
    if (match) commands.push(match[1]);
  });
  await page.goto(`${host.url}${host.bridge}`);
  return { context, page, errors, commands };
}

// Stops the page's installed clock a little ahead of where it stands: from then on the page's timers run only
// when the test moves the clock. The clock runs on while the request travels, which a loaded machine can make
// longer than the step ahead; a step that has already passed is tried again, twice as long.
export async function pauseClock(page) {
  for (let ahead = 1000; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (error) {
      if (!/fast-forward to the past/.test(String(error)) || ahead >= 60_000) throw error;
    }
  }
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff': 'application/font-woff',
  '.woff2': 'application/font-woff',
};

// Serves a built folder on 127.0.0.1 (a free port). Paths outside the folder are refused; an unknown path
// gets 404, or the page itself with `fallbackToPage`, as the launcher serves it.
export function serveStatic(root, { fallbackToPage = false } = {}) {
  return new Promise((resolveServer) => {
    const httpServer = createServer(async (request, response) => {
      const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
      let file = normalize(join(root, path === '/' ? 'index.html' : path));
      const found = file.startsWith(root + sep) && existsSync(file) && statSync(file).isFile();
      if (!found) {
        if (!fallbackToPage) {
          response.writeHead(file.startsWith(root + sep) ? 404 : 403).end();
          return;
        }
        file = join(root, 'index.html');
      }
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(await readFile(file));
    });
    httpServer.listen(0, '127.0.0.1', () => resolveServer(httpServer));
  });
}

// Serves a built harness folder on 127.0.0.1 and starts Chromium for one test file. Screenshots belong in
// `outDir` (QUILLON_E2E_OUT); `close` stops the browser and the server and removes the folder.
export async function startHarnessSite(siteDir) {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}`);
  const outDir = process.env.QUILLON_E2E_OUT ?? join(tmpdir(), 'quillon-ui-e2e');
  await mkdir(outDir, { recursive: true });
  const server = await serveStatic(siteDir);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await startBrowser();
  return {
    outDir,
    origin,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
      await rm(siteDir, { recursive: true, force: true });
    },
  };
}
