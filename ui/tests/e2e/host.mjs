// Starts the browser-test host (the embedded interface and the real dispatcher over loopback HTTP) and a
// headless Chromium for one test file. The host binary comes from QUILLON_UI_HOST (set by ctest).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chromium } from 'playwright-core';

export async function startHost(extraArgs = []) {
  const binary = process.env.QUILLON_UI_HOST;
  if (!binary) throw new Error('QUILLON_UI_HOST is not set');
  const child = spawn(binary, extraArgs, { stdio: ['ignore', 'pipe', 'inherit'] });
  let buffered = '';
  const url = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`host ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const match = /listening (http:\/\/127\.0\.0\.1:\d+\/)/.exec(buffered);
      if (match) resolve(match[1]);
    });
  });
  return {
    url,
    async log() {
      return (await fetch(`${url}__test/log`)).json();
    },
    async emit(event, payload) {
      const response = await fetch(`${url}__test/emit/${event}`, { method: 'POST', body: JSON.stringify(payload) });
      if (!response.ok) throw new Error(`emit failed: ${response.status}`);
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: process.env.QUILLON_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
