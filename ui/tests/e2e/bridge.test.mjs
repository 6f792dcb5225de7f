// The page from the embedded resources against the real dispatcher, in headless Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request as httpRequest } from 'node:http';
import { startBrowser, startHost } from './host.mjs';

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Only the host on 127.0.0.1 is reachable from the page; the settings point the back-end there too.
async function openPage(query = '') {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  await context.route((url) => url.hostname !== '127.0.0.1', (route) => route.abort());
  await context.addInitScript(() => {
    if (!localStorage.getItem('quillon-settings')) {
      localStorage.setItem('quillon-settings', JSON.stringify({ backend_url: 'http://127.0.0.1:9' }));
    }
  });
  // On a machine loaded with other work a load or a wait can take far longer than Playwright's 30 s default.
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  const response = await page.goto(`${host.url}${query}`);
  return { context, page, response };
}

// Polls `condition` (async) every 100 ms for up to 60 s of wall time.
async function until(condition) {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (await condition()) return;
  throw new Error('condition not met in 60 s');
}

const shellReady = (page) => page.waitForFunction(() => Boolean(window.__QUILLON_SHELL__));

describe('inside the shell (HTTP bridge)', () => {
  test('the page reads the version from the shell and calls commands of the dispatcher', async () => {
    const { context, page } = await openPage(host.bridge);
    try {
      await shellReady(page);
      assert.equal(await page.evaluate(() => window.__QUILLON_SHELL__.call('app:version')), '0.1.26');
      const keys = await page.evaluate(async () => Object.keys(await window.__QUILLON_SHELL__.invoke('edition_recommendation', {})));
      // The reply keeps the key order the core wrote.
      assert.deepEqual(keys, ['edition', 'total_memory_mb', 'logical_cores']);

      // A command the dispatcher does not know fails with its text.
      const unknown = await page.evaluate(() =>
        window.__QUILLON_SHELL__.invoke('no_such_command', {}).then(() => 'answered', (error) => error.message));
      assert.match(unknown, /no_such_command/);
    } finally {
      await context.close();
    }
  });

  test('core events reach the page with their payload', async () => {
    const { context, page } = await openPage(host.bridge);
    try {
      await shellReady(page);
      await page.evaluate(() => {
        window.__received = [];
        window.__QUILLON_SHELL__.listen('minecraft-exited', (event) => window.__received.push(event));
      });
      // Events emitted before the stream is open are not replayed: emit until one arrives.
      const payload = { instance_uuid: 'quillon-rpg', exit_code: 0, success: true, texto: 'línea\n"dos"' };
      let received = [];
      const deadline = Date.now() + 60_000;
      while (received.length === 0 && Date.now() < deadline) {
        await host.emit('minecraft-exited', payload);
        await page.waitForTimeout(200);
        received = await page.evaluate(() => window.__received);
      }
      assert.ok(received.length > 0, 'no event reached the page');
      assert.deepEqual(received[0], { event: 'minecraft-exited', payload });
      assert.deepEqual(Object.keys(received[0].payload), ['instance_uuid', 'exit_code', 'success', 'texto']);
    } finally {
      await context.close();
    }
  });

  test('window controls reach the shell; a press on a control never starts a drag', async () => {
    const { context, page } = await openPage(host.bridge);
    try {
      await shellReady(page);
      await page.waitForSelector('button[aria-label="Minimizar"]');
      const before = (await host.log()).window.length;
      // Each operation travels as a request of its own: the next press waits for the one before to arrive,
      // so that the log's order is the order of the presses.
      const arrived = (count) => until(async () => (await host.log()).window.length >= before + count);
      await page.click('button[aria-label="Minimizar"]');
      await arrived(1);
      await page.click('button[aria-label="Cerrar"]');
      await arrived(2);
      await page.mouse.move(300, 19);
      await page.mouse.down();
      await page.mouse.up();
      await arrived(3);
      const log = await host.log();
      assert.deepEqual(log.window.slice(before), ['window:minimize', 'window:close', 'window:start_dragging']);

      // Operations the page was not granted are refused.
      const refused = await page.evaluate(() =>
        window.__QUILLON_SHELL__.call('window:set_size', { width: 10 }).then(() => 'done', (error) => error.message));
      assert.equal(refused, 'not allowed: window:set_size');
    } finally {
      await context.close();
    }
  });

  test('a link clicked for a new context opens with the system, other clicks stay with the page', async () => {
    const { context, page } = await openPage(host.bridge);
    try {
      await shellReady(page);
      await page.waitForSelector('#root *');
      await page.evaluate(() => {
        // Keep the browser itself from following any of these links.
        window.addEventListener('click', (event) => event.preventDefault());
        // Every request the page sends to open an address, held until answered. The link rule sends it while
        // the click is dispatched, so each click that opens has sent its request by the time the click returns.
        const send = window.fetch.bind(window);
        window.__openRequests = [];
        window.fetch = (input, init) => {
          const reply = send(input, init);
          if (decodeURIComponent(String(input)).endsWith('/__bridge/shell/opener:open_url')) {
            window.__openRequests.push(reply.then((response) => (response.ok ? 'answered' : `status ${response.status}`), () => 'failed'));
          }
          return reply;
        };
        const add = (id, href, target) => {
          const link = document.createElement('a');
          link.id = id;
          link.href = href;
          if (target) link.target = target;
          link.textContent = id;
          // Above whatever screen the interface shows.
          link.style.cssText = `position:fixed;left:8px;top:${60 + 30 * document.querySelectorAll('a.probe-link').length}px;z-index:2147483647;background:#fff;color:#000`;
          link.className = 'probe-link';
          document.body.append(link);
        };
        add('blank-https', 'https://tienda.example.invalid/item', '_blank');
        add('blank-file', 'file:///etc/hostname', '_blank');
        add('same-https', 'https://same.example.invalid/', null);
      });
      const before = (await host.log()).opened.length;
      await page.click('#blank-https', { modifiers: ['Alt'] });
      await page.click('#blank-file');
      await page.click('#same-https');
      await page.click('#same-https', { modifiers: ['Shift'] });
      await page.click('#blank-https');
      // The two clicks for a new context each sent a request of their own; once both are answered the host has
      // recorded both, in whichever order they reached it.
      const answers = await page.evaluate(() => Promise.all(window.__openRequests));
      assert.deepEqual(answers, ['answered', 'answered']);
      const opened = (await host.log()).opened.slice(before);
      assert.deepEqual([...opened].sort(), ['https://same.example.invalid/', 'https://tienda.example.invalid/item']);
    } finally {
      await context.close();
    }
  });
});

describe('account popover against the real dispatcher', () => {
  test('the Discord card asks discord_profile, and its refusal leaves "Discord (opcional)" without an error', async () => {
    const { context, page } = await openPage(host.bridge);
    try {
      // The first start finds nothing stored and ends on the sign-in screen; the sign-in is written after it.
      await page.waitForSelector('[data-screen="signin"]');
      await page.evaluate(() => {
        localStorage.setItem('quillon-settings', JSON.stringify({ backend_url: 'http://127.0.0.1:9', auto_update: false }));
        localStorage.setItem(
          'quillon-auth-profile',
          JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: { id: '0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b', name: 'Arboleda' } }),
        );
      });
      await page.reload();
      await page.waitForSelector('[data-screen="shell"]');
      const answered = page.waitForResponse((response) => response.url().includes('/__bridge/invoke/discord_profile'));
      await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Cuenta' }).click();
      const response = await answered;
      // Whatever the store holds on this machine, the back-end at 127.0.0.1:9 never confirms a session.
      console.log(`discord_profile: ${response.status()} ${await response.text()}`);
      assert.notEqual(response.status(), 200);
      await page.waitForSelector('.discord-card');
      assert.equal(await page.locator('.discord-card__title').textContent(), 'Discord (opcional)');
      assert.equal(await page.locator('.discord-card button').textContent(), 'Entrar con Discord');
      assert.equal(await page.locator('.discord-card [role="status"]').count(), 0);
    } finally {
      await context.close();
    }
  });
});

describe('the report dialog against the real dispatcher', () => {
  test('a failing prepare_report shows the core\'s text unchanged and keeps the form', async () => {
    // A player name longer than the report form admits: the core refuses the form before reading anything.
    const profile = { id: '0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b', name: 'N'.repeat(70), auth_provider: 'microsoft' };
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    await context.route((url) => url.hostname !== '127.0.0.1', (route) => route.abort());
    await context.addInitScript((stored) => {
      localStorage.setItem('quillon-settings', JSON.stringify({ backend_url: 'http://127.0.0.1:9', auto_update: false }));
      localStorage.setItem('quillon-auth-profile', stored);
    }, JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile }));
    context.setDefaultTimeout(120_000);
    try {
      const page = await context.newPage();
      await page.goto(`${host.url}${host.bridge}`);
      await page.waitForSelector('[data-screen="shell"]');
      await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Ayuda', exact: true }).click();
      await page.locator('.workspace button', { hasText: 'Reportar un problema' }).click();
      const dialog = page.getByRole('dialog', { name: 'Reportar un problema' });
      await dialog.locator('textarea').fill('El juego se cierra al entrar');
      await dialog.getByRole('button', { name: 'Revisar antes de enviar' }).click();
      const alert = dialog.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.textContent(), 'Revisa los datos del reporte');
      assert.equal(await dialog.locator('textarea').inputValue(), 'El juego se cierra al entrar');
      assert.equal(await dialog.locator('.report-preview').count(), 0);
      assert.equal(await dialog.getByRole('button', { name: 'Revisar antes de enviar' }).isEnabled(), true);
      // The keyboard stays inside the dialog.
      for (let step = 0; step < 10; step += 1) {
        await page.keyboard.press('Tab');
        assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest('[role="dialog"]'))), `Tab #${step + 1} left the dialog`);
      }
    } finally {
      await context.close();
    }
  });
});

describe('outside the shell (demonstration mode)', () => {
  test('there is no bridge and nothing reaches the core', async () => {
    const { context, page } = await openPage();
    const bridgeRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/__bridge')) bridgeRequests.push(request.url());
    });
    try {
      // Inside a shell the page restores the session through the core before it can show the sign-in screen;
      // here it shows that screen having asked the core nothing.
      await page.waitForSelector('[data-screen="signin"]');
      assert.equal(await page.evaluate(() => window.__QUILLON_SHELL__ === undefined), true);
      assert.deepEqual(bridgeRequests, []);
    } finally {
      await context.close();
    }
  });
});

// One request to the host with exactly these headers (node:http lets a test send any Host).
function raw(url, path, { method = 'POST', headers = {}, body = '{}' } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(path, url);
    const req = httpRequest({ host: target.hostname, port: target.port, path: target.pathname + target.search, method, headers },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      });
    req.on('error', reject);
    req.end(method === 'POST' ? body : undefined);
  });
}

describe('only the launcher page reaches the host', () => {
  test('a page of another site posting to the bridge without the token changes nothing', async () => {
    const evil = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' }).end(`<!doctype html><script>
        const target = ${JSON.stringify(host.url)};
        const plain = { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' } };
        Promise.allSettled([
          fetch(target + '__bridge/shell/opener:open_url', { ...plain, body: '{"url":"https://evil.example.invalid/"}' }),
          fetch(target + '__bridge/invoke/save_settings', { ...plain, body: '{"settings":{"backend_url":"https://evil.example.invalid"}}' }),
        ]).then(() => { document.title = 'sent'; });
      </script>`);
    });
    await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve));
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${evil.address().port}/`);
      await page.waitForFunction(() => document.title === 'sent');
      assert.deepEqual((await host.log()).opened.filter((url) => url.includes('evil')), []);
    } finally {
      await context.close();
      evil.close();
    }
  });

  test('token, Host, Origin and the body type are each required', async () => {
    const own = new URL(host.url).host;
    const json = { 'Content-Type': 'application/json' };
    const token = { 'X-Quillon-Token': host.token };
    const path = '__bridge/invoke/edition_recommendation';
    const cases = [
      ['everything right', { ...json, ...token }, 200],
      ['no token', { ...json }, 403],
      ['wrong token', { ...json, 'X-Quillon-Token': '0'.repeat(32) }, 403],
      ['text/plain body', { 'Content-Type': 'text/plain', ...token }, 415],
      ['form body', { 'Content-Type': 'application/x-www-form-urlencoded', ...token }, 415],
      ['foreign Host', { ...json, ...token, Host: 'evil.example.invalid' }, 403],
      ['foreign Origin', { ...json, ...token, Origin: 'http://127.0.0.1:9' }, 403],
      ['own Origin', { ...json, ...token, Origin: `http://${own}` }, 200],
    ];
    for (const [name, headers, status] of cases) {
      assert.equal(await raw(host.url, path, { headers }), status, name);
    }
    assert.equal(await raw(host.url, '__bridge/events', { method: 'GET' }), 403, 'event stream without token');
    assert.equal(await raw(host.url, '/', { method: 'GET', headers: { Host: 'evil.example.invalid' } }), 403, 'page, foreign Host');
  });

  test('the test routes exist only with their flag', async () => {
    const plain = await startHost([]);
    try {
      const headers = { 'X-Quillon-Token': plain.token };
      assert.equal(await raw(plain.url, '__test/log', { method: 'GET', headers }), 404);
      assert.equal(await raw(plain.url, '__test/emit/x', { headers: { ...headers, 'Content-Type': 'application/json' } }), 404);
      assert.equal(await raw(host.url, '__test/log', { method: 'GET', headers: { 'X-Quillon-Token': host.token } }), 200);
    } finally {
      await plain.stop();
    }
  });
});

describe('content security policy', () => {
  test('the page carries the policy, scripts do not, and the policy is enforced', async () => {
    const { context, page, response } = await openPage(host.bridge);
    try {
      const header = response.headers()['content-security-policy'];
      assert.ok(header, 'the page has a policy header');
      const directives = Object.fromEntries(header.split('; ').map((d) => [d.split(' ')[0], d.slice(d.indexOf(' ') + 1)]));
      assert.equal(Object.keys(directives).length, 12);
      assert.equal(directives['script-src'], "'self'");
      assert.equal(directives['style-src'], "'self' 'unsafe-inline'");

      const script = await page.evaluate(() => document.querySelector('script[type=module]').src);
      const scriptResponse = await fetch(script);
      assert.equal(scriptResponse.headers.get('content-type'), 'text/javascript');
      assert.equal(scriptResponse.headers.get('content-security-policy'), null);

      const outcome = await page.evaluate(async () => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(inline);
        const frame = document.createElement('iframe');
        frame.src = '/index.html';
        document.body.appendChild(frame);
        let fetched = 'yes';
        try {
          await fetch('http://127.0.0.1:9/');
        } catch {
          fetched = 'blocked';
        }
        // The frame's violation is reported when the frame loads, which can come well after the fetch.
        const deadline = Date.now() + 60_000;
        while (!violations.some((d) => d.startsWith('frame-src')) && Date.now() < deadline) {
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return { inlineRan: window.__inlineRan === true, fetched, violations };
      });
      assert.equal(outcome.inlineRan, false);
      assert.equal(outcome.fetched, 'blocked');
      assert.ok(outcome.violations.some((d) => d.startsWith('script-src')), JSON.stringify(outcome.violations));
      assert.ok(outcome.violations.some((d) => d.startsWith('connect-src')), JSON.stringify(outcome.violations));
      assert.ok(outcome.violations.some((d) => d.startsWith('frame-src')), JSON.stringify(outcome.violations));
    } finally {
      await context.close();
    }
  });
});
