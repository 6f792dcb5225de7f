// The fake back-end on the one port the development policy admits: the page served by quillon-ui-host
// with --dev-policy reaches 127.0.0.1:8787 and localhost:8787 and nothing else; the production policy
// admits neither. Binds port 8787 (ctest lock "backend8787").
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from './fake-backend.mjs';
import { startBrowser, startHost } from './host.mjs';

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
