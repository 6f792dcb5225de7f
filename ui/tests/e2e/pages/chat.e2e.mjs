// Browser tests of the chat page on the real build, beside the page tour (pages.e2e.mjs): ctest runs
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

const user = (id, display_name, status, provider = 'microsoft') => ({ id, display_name, provider, presence: { status, instance_name: null } });
const ME = user('u-me', 'Arboleda', 'launcher');
const NUBE = user('u-nube', 'Nube', 'online', 'discord');
const ROBLE = user('u-roble', 'Roble', 'offline');
const CEDRO = user('u-cedro', 'Cedro', 'playing');

// Message times on today's date at a fixed hour, so that no pair straddles midnight whenever the test runs.
const today = new Date();
const at = (hour, minute) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minute).toISOString();
const message = (id, sender, body, time) => ({ id, sender, body, created_at: time });

const GLOBAL_MESSAGES = [
  message('g1', NUBE, 'Buenas, ¿alguien para la mazmorra?', at(10, 0)),
  message('g2', NUBE, 'Necesitamos un sanador', at(10, 2)),
  message('g3', ROBLE, 'Yo voy en cinco', at(10, 4)),
  message('g4', ROBLE, 'Ya estoy en la entrada', at(10, 10)),
  message('g5', CEDRO, '<b>negrita</b> & <script>alert(1)</script>', at(10, 11)),
  message('g6', ME, 'Voy con el arco', at(10, 12)),
  message('g7', ME, 'Llevo pociones para todos', at(10, 13)),
];
const DIRECT_MESSAGES = [
  message('d1', NUBE, '¿Jugamos esta noche?', at(9, 0)),
  message('d2', ME, 'Sí, después de cenar', at(9, 1)),
  message('d3', ME, 'Te aviso por aquí', at(9, 2)),
];
const CONVERSATIONS = [
  { id: 'c-global', kind: 'global', title: 'Global', last_message: GLOBAL_MESSAGES.at(-1), unread_count: 2, muted: false, can_send: true },
  { id: 'c-nube', kind: 'direct', title: 'Nube', peer: NUBE, last_message: DIRECT_MESSAGES.at(-1), unread_count: 0, muted: false, can_send: true },
  { id: 'c-roble', kind: 'direct', title: 'Roble', peer: ROBLE, last_message: null, unread_count: 0, muted: true, can_send: true },
];

// A fake back-end with the social lists, both conversations' first pages, and a send that echoes the body.
async function socialBackend() {
  const server = await startFakeBackend();
  server.answer('GET', '/v1/social/capabilities', { json: { enabled: true, configured: true, https_ready: true, features: ['chat', 'friends'], unavailable_reason: null } });
  server.answer('GET', '/v1/social/friends', { json: { items: [NUBE, ROBLE] } });
  server.answer('GET', '/v1/social/friend-requests', { json: { items: [], sent: [] } });
  server.answer('GET', '/v1/social/conversations', { json: { items: CONVERSATIONS } });
  server.answer('GET', '/v1/social/me', { json: { user: ME, settings: { notifications_enabled: true, chat_sounds_enabled: false }, restrictions: [] } });
  server.answer('GET', '/v1/social/conversations/c-global/messages', { json: { items: GLOBAL_MESSAGES, next_cursor: 'antes-g1' } });
  server.answer('GET', '/v1/social/conversations/c-nube/messages', { json: { items: DIRECT_MESSAGES, next_cursor: null } });
  for (const id of ['c-global', 'c-nube']) {
    server.answer('POST', `/v1/social/conversations/${id}/read`, { json: null });
    server.answer('POST', `/v1/social/conversations/${id}/typing`, { json: null });
    server.answer('POST', `/v1/social/conversations/${id}/messages`, (entry) => ({
      json: { message: { id: `sent-${server.requests.length}`, sender: ME, body: entry.json.body, created_at: new Date().toISOString() } },
    }));
  }
  server.answer('POST', '/v1/social/events-ticket', { json: { ticket: 'boleto-1' } });
  server.answer('POST', '/v1/social/presence/heartbeat', { json: null });
  const events = server.stream('/v1/events');
  return { server, events };
}

const openChat = async (server) => {
  const opened = await kit.openPage({
    allowOrigins: [server.url],
    shell: {
      commands: { instances: [], install_state: { status: 'ready', downloaded: true, progress: 100 }, ensure_social_session: null, social_request: { forward: true } },
      storage: { 'quillon-settings': quietSettings({ backendUrl: server.url }), 'quillon-auth-profile': STORED_PROFILE },
    },
  });
  const { page } = opened;
  await page.waitForSelector('[data-screen="shell"]');
  await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Chat', exact: true }).click();
  await page.waitForSelector('.workspace [data-page="chat"] .chat-inbox__row[data-conversation="c-nube"]');
  return opened;
};

const select = async (page, conversationId, lastMessageId) => {
  await page.locator(`.chat-inbox__row[data-conversation="${conversationId}"]`).click();
  await page.waitForSelector(`.chat-message[data-message="${lastMessageId}"]`);
  await page.waitForFunction(() => [...document.querySelectorAll('.workspace img')].every((img) => img.complete));
};

describe('chat page', () => {
  it('the global chat: grouped messages in author shades, markup shown as typed, and a sent draft reaches the back-end unchanged', async () => {
    const { server } = await socialBackend();
    const { context, page, errors, blocked } = await openChat(server);
    try {
      // Two columns: the inbox is 292 px wide beside the conversation.
      assert.equal((await page.locator('.chat-inbox').boundingBox()).width, 292);
      await select(page, 'c-global', 'g7');
      const drawn = await page.$$eval('.chat-message', (items) =>
        items.map((item) => [item.dataset.message, item.dataset.grouped, item.querySelector('.chat-message__author')?.dataset.authorColor ?? '-']),
      );
      // Nube "2", Roble "6", Cedro "7", Arboleda "0" (the ids' 32-bit hash modulo 8); Roble's second message
      // comes six minutes later and starts a new group.
      assert.deepEqual(drawn, [
        ['g1', 'false', '2'],
        ['g2', 'true', '-'],
        ['g3', 'false', '6'],
        ['g4', 'false', '6'],
        ['g5', 'false', '7'],
        ['g6', 'false', '0'],
        ['g7', 'true', '-'],
      ]);
      const shades = await page.$$eval('.chat-message__author', (lines) => lines.map((line) => getComputedStyle(line.querySelector('.chat-message__name')).color));
      assert.equal(new Set(shades).size, 4, `shades: ${shades}`);
      assert.equal(await page.locator('[data-message="g5"] .chat-message__body').textContent(), '<b>negrita</b> & <script>alert(1)</script>');
      assert.equal(await page.locator('.chat-conversation b, .chat-conversation script').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Cargar mensajes anteriores' }).count(), 1);
      // The list was scrolled to its end.
      assert.ok(await page.locator('.chat-conversation__list').evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight < 2));
      await kit.shoot(page, 'chat');

      const draft = '  ¡Voy! <i>ya</i>  ';
      const field = page.getByRole('textbox', { name: 'Mensaje para Global' });
      await field.fill(draft);
      assert.equal(await page.locator('.chat-composer__counter').textContent(), `${draft.length}/500`);
      await field.press('Enter');
      const sent = await server.waitForRequest((entry) => entry.method === 'POST' && entry.path === '/v1/social/conversations/c-global/messages');
      assert.deepEqual(sent.json, { body: draft });
      const [, args] = (await page.evaluate(() => window.__test.calls)).find(([name, call]) => name === 'social_request' && call.method === 'POST' && call.path.endsWith('/messages'));
      assert.deepEqual([args.method, args.path, args.body], ['POST', '/v1/social/conversations/c-global/messages', { body: draft }]);
      await page.locator('.chat-message[data-own="true"]', { hasText: '¡Voy!' }).waitFor();
      // The field is emptied once the send has answered, which can come after the reloaded list shows.
      await page.waitForFunction((element) => element.value === '', await field.elementHandle());
      assert.equal(await field.inputValue(), '');
      // The global chat sends no typing signals.
      assert.equal(server.requests.filter((entry) => entry.path.endsWith('/typing')).length, 0);

      // A narrow window keeps 230 px for the inbox.
      await page.setViewportSize({ width: 800, height: 720 });
      await page.waitForFunction(() => document.querySelector('.chat-inbox').getBoundingClientRect().width === 230);
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('opened as the first page, its controls wear the shared control styles', async () => {
    const { server } = await socialBackend();
    const { context, page, errors } = await openChat(server);
    try {
      await select(page, 'c-global', 'g7');
      // No other page was opened before: the styles come with the shell.
      const filter = await page.locator('.chat-inbox__filter').evaluate((element) => {
        const style = getComputedStyle(element);
        return [style.backgroundColor, style.borderTopColor, style.borderTopLeftRadius, style.paddingLeft];
      });
      assert.deepEqual(filter, ['rgb(8, 8, 8)', 'rgb(47, 47, 47)', '8px', '12px']);
      const older = await page.getByRole('button', { name: 'Cargar mensajes anteriores' }).evaluate((element) => {
        const style = getComputedStyle(element);
        return [style.backgroundColor, style.borderTopColor, style.borderTopLeftRadius, style.cursor, style.fontSize];
      });
      assert.deepEqual(older, ['rgb(15, 15, 15)', 'rgb(47, 47, 47)', '8px', 'pointer', '13px']);
      await page.locator('.chat-message[data-message="g1"] .chat-message__name-button').click();
      const action = await page.locator('.chat-author-menu__action').evaluate((element) => [getComputedStyle(element).backgroundColor, getComputedStyle(element).borderTopLeftRadius]);
      assert.deepEqual(action, ['rgb(15, 15, 15)', '8px']);
      await kit.shoot(page, 'chat-first-page');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('each conversation keeps its own draft, and a read-only one does not invite writing', async () => {
    const { server } = await socialBackend();
    const CENIZA = user('u-ceniza', 'Ceniza', 'offline');
    const readOnly = { id: 'c-ceniza', kind: 'direct', title: 'Ceniza', peer: CENIZA, last_message: null, unread_count: 0, muted: false, can_send: false };
    server.answer('GET', '/v1/social/conversations', { json: { items: [...CONVERSATIONS, readOnly] } });
    server.answer('GET', '/v1/social/conversations/c-ceniza/messages', { json: { items: [], next_cursor: null } });
    server.answer('POST', '/v1/social/conversations/c-ceniza/read', { json: null });
    const { context, page, errors } = await openChat(server);
    try {
      await select(page, 'c-nube', 'd3');
      const field = (title) => page.getByRole('textbox', { name: `Mensaje para ${title}` });
      await field('Nube').fill('Solo para Nube');
      await select(page, 'c-global', 'g7');
      assert.equal(await field('Global').inputValue(), '');
      await field('Global').fill('Para todos');
      await select(page, 'c-nube', 'd3');
      assert.equal(await field('Nube').inputValue(), 'Solo para Nube');
      // Enter sends the draft of the conversation on screen, to that conversation only.
      await field('Nube').press('Enter');
      const sent = await server.waitForRequest((entry) => entry.method === 'POST' && entry.path.endsWith('/messages'));
      assert.deepEqual([sent.path, sent.json], ['/v1/social/conversations/c-nube/messages', { body: 'Solo para Nube' }]);
      await page.waitForFunction(() => document.querySelector('.chat-composer__field').value === '');
      await select(page, 'c-global', 'g7');
      assert.equal(await field('Global').inputValue(), 'Para todos');
      assert.equal(server.requests.filter((entry) => entry.method === 'POST' && entry.path.endsWith('/messages')).length, 1);

      await page.locator('.chat-inbox__row[data-conversation="c-ceniza"]').click();
      await page.locator('.chat-conversation[data-conversation="c-ceniza"] .chat-conversation__empty').waitFor();
      assert.equal(await page.locator('.chat-conversation__empty').textContent(), 'Sin mensajes todavía');
      assert.equal(await page.locator('.chat-composer__field').isDisabled(), true);
      assert.equal(await page.locator('.chat-composer__field').getAttribute('placeholder'), 'Conversación de solo lectura');
      assert.equal(await page.locator('.chat-composer__note').textContent(), 'Esta conversación es de solo lectura hasta que vuelvan a ser amigos.');
      await kit.shoot(page, 'chat-read-only');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('a private conversation: the peer typing and "Leído" under the own last message, gone when the peer writes', async () => {
    const { server, events } = await socialBackend();
    const { context, page, errors, blocked } = await openChat(server);
    try {
      await select(page, 'c-nube', 'd3');
      await events.opened();
      // The page's timers stand still from here: the typing mark stays until the test moves the clock.
      await page.clock.install();
      await pauseClock(page);
      events.send('chat.read', { type: 'chat.read', conversation_id: 'c-nube', message_id: 'd3' });
      events.send('chat.typing', { type: 'chat.typing', conversation_id: 'c-nube', active: true });
      await page.locator('.chat-read', { hasText: 'Leído' }).waitFor();
      assert.equal(await page.locator('.chat-typing').textContent(), 'Nube está escribiendo');
      assert.equal(await page.locator('.chat-conversation__sub').textContent(), 'En línea');
      assert.equal(await page.locator('.chat-message[data-message="d1"] .chat-message__author [data-menu-for]').first().getAttribute('aria-label'), 'Ver acciones para Nube');
      await kit.shoot(page, 'chat-direct');

      // Typing in a private conversation tells the peer.
      await page.getByRole('textbox', { name: 'Mensaje para Nube' }).pressSequentially('¡V', { delay: 10 });
      const typing = await server.waitForRequest((entry) => entry.path === '/v1/social/conversations/c-nube/typing');
      assert.deepEqual([typing.method, typing.json], ['POST', { active: true }]);

      events.send('chat.message', { type: 'chat.message', conversation_id: 'c-nube', message: message('d4', NUBE, '¡Entro ya!', new Date().toISOString()) });
      await page.locator('.chat-message[data-message="d4"]').waitFor();
      await page.locator('.chat-read').waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
      assert.deepEqual(blocked, []);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
