// Browser tests of one part of the workspace on the real build, beside the page tour (pages.e2e.mjs): ctest's
// ui.e2e.pages runs every file of this folder with the tour, a few at a time. Each file starts its own kit
// (screenshots "<name>.png" in QUILLON_E2E_OUT) and fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { STORED_PROFILE, quietSettings, startKit } from '../kit.mjs';

let kit;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
});

after(async () => {
  await kit?.close();
});

describe('social client', () => {
  const LIST_PATHS = ['/v1/social/friends', '/v1/social/friend-requests', '/v1/social/conversations', '/v1/social/me'];
  const openSocial = (server, extra = {}) =>
    kit.openPage({
      allowOrigins: [server.url],
      shell: {
        commands: {
          instances: [],
          install_state: { status: 'ready', downloaded: true, progress: 100 },
          ensure_social_session: null,
          social_request: { items: [], sent: [] },
          ...extra,
        },
        storage: { 'quillon-settings': quietSettings({ backendUrl: server.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });
  const socialLog = (page) =>
    page.evaluate(() =>
      window.__test.calls
        .filter(([name]) => name === 'ensure_social_session' || name === 'social_request')
        .map(([name, args]) => (name === 'social_request' ? `${args.method} ${args.path}` : name)),
    );
  const chatButton = (page) => page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Chat', exact: true });

  it('with the service offered, shows "Chat" and opens the session before loading the lists', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/social/capabilities', { json: { enabled: true, configured: true, https_ready: false, features: ['chat'], unavailable_reason: null } });
    const { context, page, errors, blocked } = await openSocial(server);
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await chatButton(page).waitFor();
      await page.waitForFunction((count) => window.__test.calls.filter(([name]) => name === 'social_request').length >= count, LIST_PATHS.length);
      const log = await socialLog(page);
      console.log(`social command log: ${JSON.stringify(log)}`);
      assert.equal(log[0], 'ensure_social_session');
      assert.deepEqual(log.slice(1).sort(), LIST_PATHS.map((path) => `GET ${path}`).sort());
      const [, session] = await page.evaluate(() => window.__test.calls.find(([name]) => name === 'ensure_social_session'));
      assert.deepEqual(session, { clientId: session.clientId, backendUrl: server.url, provider: 'microsoft' });
      assert.ok(session.clientId);
      const capabilityRequest = await server.waitForRequest((entry) => entry.path === '/v1/social/capabilities');
      assert.equal(capabilityRequest.headers.authorization, undefined);
      await kit.shoot(page, 'social-chat-button');
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('with the service not offered, shows no "Chat" and sends no session command', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/social/capabilities', { json: { enabled: false, configured: false, https_ready: false, features: [], unavailable_reason: 'unavailable' } });
    const { context, page, errors } = await openSocial(server);
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await server.waitForRequest((entry) => entry.path === '/v1/social/capabilities');
      // The reply is stored once it has been read; by then any session command would have been sent.
      await page.waitForFunction(() => Object.keys(localStorage).some((key) => key.startsWith('quillon:social:capabilities:http')));
      assert.equal(await chatButton(page).count(), 0);
      assert.deepEqual(await socialLog(page), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
