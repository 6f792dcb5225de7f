// The fake back-end on the one port the development policy admits: the page served by quillon-ui-host
// with --dev-policy reaches 127.0.0.1:8787 and localhost:8787 and nothing else; the production policy
// admits neither. Binds port 8787 (ctest lock "backend8787").
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeBackend } from './fake-backend.mjs';
import { openHostPage, startBrowser, startHost, startHostWithHome } from './host.mjs';
import { STORED_PROFILE, pressPlayUntil, quietSettings } from './kit.mjs';

let browser;
let backend;
let other;

before(async () => {
  backend = await startFakeBackend({ port: 8787 });
  other = await startFakeBackend();
  for (const server of [backend, other]) server.answer('GET', '/v1/ping', { json: { pong: true } });
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await backend?.close();
  await other?.close();
});

// Fetches each address from the page the host serves; yields "ok" or "refused" per address.
async function reachFromPage(hostArgs, addresses) {
  const host = await startHost(hostArgs);
  const context = await browser.newContext();
  context.setDefaultTimeout(120_000);
  try {
    await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => route.abort());
    const page = await context.newPage();
    await page.goto(host.url);
    return await page.evaluate(
      (targets) =>
        Promise.all(
          targets.map((target) =>
            fetch(target).then(
              (response) => (response.ok ? 'ok' : `status ${response.status}`),
              () => 'refused',
            ),
          ),
        ),
      addresses,
    );
  } finally {
    await context.close();
    await host.stop();
  }
}

describe('fake back-end on port 8787', () => {
  it('is reached under the development policy on both loopback names; another port is not', async () => {
    const before = backend.requests.length;
    const results = await reachFromPage(['--dev-policy'], ['http://127.0.0.1:8787/v1/ping', 'http://localhost:8787/v1/ping', `${other.url}/v1/ping`]);
    assert.deepEqual(results, ['ok', 'ok', 'refused']);
    assert.equal(backend.requests.slice(before).filter((entry) => entry.path === '/v1/ping').length, 2);
    assert.deepEqual(other.requests, []);
  });

  it('is not reached under the production policy', async () => {
    const before = backend.requests.length;
    const results = await reachFromPage([], ['http://127.0.0.1:8787/v1/ping', 'http://localhost:8787/v1/ping']);
    assert.deepEqual(results, ['refused', 'refused']);
    assert.deepEqual(backend.requests.slice(before), []);
  });
});

// ---- Play against the real dispatcher ----

// A private client home whose cobble installation is installed and at the built-in record's release.
async function readyClientHome() {
  const root = await mkdtemp(join(tmpdir(), 'quillon-play-'));
  const data = join(root, 'appdata', 'quillon-launcher', 'client', 'data');
  const installation = join(data, 'instances', 'quillon-cobble');
  await mkdir(join(installation, 'game', 'mods'), { recursive: true });
  await mkdir(join(installation, 'modpack'), { recursive: true });
  await mkdir(join(root, 'localappdata'), { recursive: true });
  await writeFile(join(installation, 'game', 'mods', 'pack.jar'), 'jar');
  await writeFile(join(installation, 'modpack', 'estado.json'), JSON.stringify({ instance_uuid: 'quillon-cobble', version: '1', files: { 'mods/pack.jar': {} } }));
  const state = {
    instance_uuid: 'quillon-cobble', status: 'ready', downloaded: true, progress: 100, message: 'Instalado',
    updated_at: '2026-12-01T00:00:00Z', release_id: 'rel-cobble-v1', release_version: 1, release_checksum: null,
  };
  await writeFile(join(data, 'local_backend.json'), JSON.stringify({ instances: [], access_codes: [], members: [], install_states: [state] }));
  return root;
}

describe('Play against the real dispatcher', () => {
  it('a current installation goes straight to the launch; its failure ends in a classified error and the page stays usable', async () => {
    const root = await readyClientHome();
    backend.answer('GET', '/v1/public/status', {
      json: { servers: ['cobble', 'rpg', 'vanilla'].map((key) => ({ id: `quillon-${key}`, key, name: key, state: 'Abierto', online: true, can_play: true })) },
    });
    backend.answer('GET', '/v1/servers/ping', { json: { reachable: true } });
    const host = await startHostWithHome(root, ['--dev-policy', '--test-routes']);
    let context;
    try {
      const opened = await openHostPage(browser, host, {
        'quillon-settings': quietSettings({ backendUrl: 'http://127.0.0.1:8787' }),
        'quillon-auth-profile': STORED_PROFILE,
      });
      context = opened.context;
      const { page, errors, commands } = opened;
      await page
        .locator('.workspace .library-card[data-instance="quillon-cobble"][data-edition="full"] .library-card__open, .workspace .library-featured[data-instance="quillon-cobble"] button:text-is("Ver instancia")')
        .first()
        .click();
      const play = page.getByRole('button', { name: 'Jugar', exact: true });
      // Pressed again where the page's reachability check of the server ran out of time on a loaded machine.
      await pressPlayUntil(page, play, async () => commands.includes('launch_instance'));
      await page.getByRole('region', { name: 'Descarga en curso' }).waitFor({ state: 'detached' });
      const message = await page.locator('[data-install-message]').textContent();
      console.log(`launch ended with: ${message}`);
      assert.ok(message && message.trim() !== '', 'a message is shown');
      assert.ok(!message.includes('launch_instance') && !message.includes('prepare_instance'), message);
      console.log(`commands: ${JSON.stringify(commands)}`);
      // Ready and current: no preparation before the launch.
      assert.ok(commands.includes('launch_instance') && !commands.includes('prepare_instance'), JSON.stringify(commands));
      // Usable: the page still answers a second press and the way back.
      await play.click();
      await page.getByRole('region', { name: 'Descarga en curso' }).waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Volver a Instancias' }).click();
      await page.locator('.workspace [data-instance="quillon-cobble"]').first().waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context?.close();
      await host.stop();
      await rm(root, { recursive: true, force: true });
    }
  });
});
