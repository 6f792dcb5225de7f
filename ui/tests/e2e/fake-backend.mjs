// A loopback stand-in for the community back-end in the browser tests. It answers by method and path
// with what the test set (JSON with a status, after a delay, or no answer at all: the socket is
// destroyed), records every request, and keeps server-sent event streams the test writes to and cuts.
// It listens on 127.0.0.1, on a free port unless `port` is given (the page's development policy admits
// only port 8787 on loopback; the ctest entries that bind it hold the lock "backend8787").
import { once } from 'node:events';
import { createServer } from 'node:http';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': '*',
};

export async function startFakeBackend({ port = 0 } = {}) {
  const answers = new Map();
  const streams = new Map();
  const requests = [];
  const waiters = new Set();
  const sockets = new Set();

  const record = (entry) => {
    requests.push(entry);
    for (const waiter of waiters) {
      if (waiter.match(entry)) {
        waiters.delete(waiter);
        waiter.resolve(entry);
      }
    }
  };

  const server = createServer((request, response) => {
    const chunks = [];
    request.on('data', (part) => chunks.push(part));
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const text = Buffer.concat(chunks).toString('utf8');
      let json;
      try {
        json = text ? JSON.parse(text) : undefined;
      } catch {
        json = undefined;
      }
      const entry = { method: request.method, path: url.pathname, query: url.search, headers: request.headers, body: text, json };
      if (request.method === 'OPTIONS') {
        response.writeHead(204, CORS).end();
        return;
      }
      record(entry);
      const stream = request.method === 'GET' ? streams.get(url.pathname) : undefined;
      if (stream) {
        response.writeHead(200, { ...CORS, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
        response.write(': open\n\n');
        stream.open(response);
        return;
      }
      const set = answers.get(`${request.method} ${url.pathname}`);
      const rule = typeof set === 'function' ? set(entry) : set;
      if (!rule) {
        response.writeHead(404, { ...CORS, 'Content-Type': 'application/json' }).end(JSON.stringify({ error: 'not found' }));
        return;
      }
      if (rule.noAnswer) {
        request.socket.destroy();
        return;
      }
      const send = () => {
        if (response.destroyed) return;
        const body = rule.raw ?? JSON.stringify(rule.json ?? null);
        response.writeHead(rule.status ?? 200, { ...CORS, 'Content-Type': rule.type ?? 'application/json', ...(rule.headers ?? {}) }).end(body);
      };
      if (rule.delayMs) setTimeout(send, rule.delayMs);
      else send();
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    requests,
    // Sets the answer for `method` `path`: { status, json } or { raw, type }, with `delayMs`, or
    // { noAnswer: true } to destroy the socket without a reply; or a function of the recorded request
    // that returns one of those, for answers that change from one request to the next.
    answer(method, path, rule) {
      answers.set(`${method} ${path}`, rule);
    },
    // Resolves with the first recorded request (past or future) for which `match` holds.
    waitForRequest(match, timeoutMs = 120_000) {
      const seen = requests.find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const waiter = { match, resolve };
        waiters.add(waiter);
        setTimeout(() => {
          if (waiters.delete(waiter)) reject(new Error('no such request reached the fake back-end'));
        }, timeoutMs).unref();
      });
    },
    // A server-sent event stream at `path` (GET). `opened()` resolves when a client is connected; `send`
    // writes one event to every open client; `cut` ends them all.
    stream(path) {
      const clients = new Set();
      let notify = [];
      streams.set(path, {
        open(response) {
          clients.add(response);
          response.on('close', () => clients.delete(response));
          notify.forEach((resolve) => resolve());
          notify = [];
        },
      });
      return {
        opened() {
          return clients.size > 0 ? Promise.resolve() : new Promise((resolve) => notify.push(resolve));
        },
        send(event, data) {
          const payload = typeof data === 'string' ? data : JSON.stringify(data);
          const lines = payload.split('\n').map((line) => `data: ${line}`).join('\n');
          for (const client of clients) client.write(`${event ? `event: ${event}\n` : ''}${lines}\n\n`);
        },
        cut() {
          for (const client of clients) client.socket?.destroy();
          clients.clear();
        },
        get clients() {
          return clients.size;
        },
      };
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}
