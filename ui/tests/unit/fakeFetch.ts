// A stand-in for `fetch` that records its calls and answers one way: a reply with a status and a body (or
// a body that is not JSON), no connection, or no answer until the request is aborted.
export interface FakeReply {
  status?: number;
  body?: unknown;
  unreadable?: boolean;
}

export function fakeFetch(reply: FakeReply | 'network' | 'hang') {
  const calls: Array<[string, RequestInit | undefined]> = [];
  const fn = (async (url: string, init?: RequestInit) => {
    calls.push([url, init]);
    if (reply === 'network') throw new TypeError('Failed to fetch');
    if (reply === 'hang') {
      return new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }
    const status = reply.status ?? 200;
    return {
      ok: status >= 200 && status < 300,
      status,
      json: async () => {
        if (reply.unreadable) throw new SyntaxError('Unexpected token');
        return reply.body;
      },
    } as Response;
  }) as unknown as typeof fetch;
  return { fn, calls };
}

// Runs `start` on fake timers and checks that its promise is still pending 1 ms before `limitMs` and
// settled at `limitMs`; yields what it settled with.
export async function settledAtLimit<T>(vi: { useFakeTimers(): unknown; useRealTimers(): unknown; advanceTimersByTimeAsync(ms: number): Promise<unknown> }, limitMs: number, start: () => Promise<T>): Promise<T> {
  vi.useFakeTimers();
  try {
    const pending = start();
    let settled = false;
    void pending.then(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    if (settled) throw new Error(`settled before ${limitMs} ms`);
    await vi.advanceTimersByTimeAsync(1);
    if (!settled) throw new Error(`still pending at ${limitMs} ms`);
    return await pending;
  } finally {
    vi.useRealTimers();
  }
}
