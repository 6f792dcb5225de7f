// Browser tests of one part of the workspace on the real build, beside the page tour (pages.e2e.mjs): ctest runs
// each file of this folder as an entry of its own (ui.e2e.page.<name>). Each file starts its own kit
// (screenshots "<name>.png" in QUILLON_E2E_OUT) and fake back-end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { pauseClock } from '../host.mjs';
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
      await page.waitForFunction(
        (count) => window.__test.calls.filter(([name, args]) => name === 'social_request' && args.method === 'GET').length >= count,
        LIST_PATHS.length,
      );
      const log = await socialLog(page);
      console.log(`social command log: ${JSON.stringify(log)}`);
      assert.equal(log[0], 'ensure_social_session');
      // Beside the lists go the event stream's ticket and the presence heartbeat.
      assert.deepEqual(
        log.slice(1).filter((call) => call.startsWith('GET ')).sort(),
        LIST_PATHS.map((path) => `GET ${path}`).sort(),
      );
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

  it('a chat message on the event stream shows the notice for four seconds; a cut stream is opened again with a new ticket', async () => {
    const server = await startFakeBackend();
    server.answer('GET', '/v1/social/capabilities', { json: { enabled: true, configured: true, https_ready: true, features: ['chat'], unavailable_reason: null } });
    let issued = 0;
    server.answer('POST', '/v1/social/events-ticket', () => ({ json: { ticket: `boleto-${++issued}` } }));
    server.answer('GET', '/v1/social/friends', { json: { items: [] } });
    server.answer('GET', '/v1/social/friend-requests', { json: { items: [], sent: [] } });
    server.answer('GET', '/v1/social/conversations', {
      json: { items: [{ id: 'c-7', kind: 'direct', title: 'Ceibo', last_message: null, unread_count: 1, muted: false, can_send: true }] },
    });
    server.answer('GET', '/v1/social/me', { json: { user: { id: 'u-1', display_name: 'Arboleda' }, settings: { notifications_enabled: true, chat_sounds_enabled: true }, restrictions: [] } });
    server.answer('POST', '/v1/social/presence/heartbeat', { json: null });
    const events = server.stream('/v1/events');
    const { context, page, errors, blocked } = await openSocial(server, { social_request: { forward: true } });
    const tickets = () => server.requests.filter((entry) => entry.method === 'POST' && entry.path === '/v1/social/events-ticket');
    const socialStream = (ticket) => (entry) => entry.method === 'GET' && entry.path === '/v1/events' && entry.query === `?ticket=${ticket}`;
    const message = (id, body) => ({
      type: 'chat.message',
      conversation_id: 'c-7',
      message: { id, sender: { id: 'u-2', display_name: 'Ceibo' }, body, created_at: '2026-12-14T01:00:00Z' },
    });
    const notice = page.locator('.social-notice-region .social-notice');
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await server.waitForRequest(socialStream('boleto-1'));
      // From here on the page's timers run only when the test moves its clock.
      await page.clock.install();
      await pauseClock(page);
      events.send('chat.message', message('m1', '¿Jugamos?'));
      await notice.waitFor();
      assert.equal(await page.locator('.social-notice-region').getAttribute('aria-live'), 'assertive');
      assert.equal(await notice.getAttribute('data-tone'), 'info');
      assert.equal(await notice.locator('.social-notice__title').textContent(), 'Nuevo mensaje');
      assert.equal(await notice.locator('.social-notice__message').textContent(), 'Mensaje de Ceibo');
      await kit.shoot(page, 'social-notice');
      await page.clock.runFor(3999);
      assert.equal(await notice.count(), 1);
      await page.clock.runFor(1);
      await notice.waitFor({ state: 'detached' });

      events.cut();
      // The new ticket is asked for 3 s after the drop, on the page's clock: move it until it comes.
      const bound = Date.now() + 120_000;
      while (tickets().length < 2) {
        assert.ok(Date.now() < bound, 'no second ticket request reached the fake back-end');
        await page.clock.runFor(500);
        await new Promise((settled) => setImmediate(settled));
      }
      await server.waitForRequest(socialStream('boleto-2'));
      assert.equal(tickets().length, 2);
      const streams = server.requests.filter((entry) => entry.path === '/v1/events' && entry.query.startsWith('?ticket=')).map((entry) => entry.query);
      console.log(`ticket requests: ${tickets().length}; social streams opened: ${JSON.stringify(streams)}`);
      assert.deepEqual(streams, ['?ticket=boleto-1', '?ticket=boleto-2']);
      events.send('chat.message', message('m2', 'Otra vez'));
      await notice.waitFor();
      // A click hides it at once.
      await notice.click();
      await notice.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
