// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { AccountAvatar } from '../../src/account/AccountAvatar';
import { AccountPopover } from '../../src/account/AccountPopover';
import { type FaceContext, avatarCandidates, drawSkinFace, faceSkinUrl } from '../../src/account/avatar';
import { DiscordCommunityCard } from '../../src/account/DiscordCommunityCard';
import { type Account, useAccount } from '../../src/account/useAccount';
import type { CorePort } from '../../src/storage/corePort';
import { type LauncherSettings, defaultSettings } from '../../src/storage/settings';
import { type KeyValueStore, memoryStore } from '../../src/storage/store';
import { type DecodedPng, type Rgba, decodePng, skinPng } from './skinTexture.mjs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const GAME_ID = '0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b';
const DASHED_ID = '0f3c5a8e-9b2d-4c6e-8a1b-3d5f7e9c1a2b';
const SERVICES = (id: string) => [
  `https://crafatar.com/avatars/${id}?size=96&overlay`,
  `https://mc-heads.net/avatar/${id}/96`,
  `https://minotar.net/avatar/${id}/96.png`,
];

describe('avatar candidates', () => {
  it.each([
    { name: 'a game id: the three services', profile: { id: GAME_ID, name: 'A' }, fallback: undefined, want: SERVICES(GAME_ID) },
    { name: 'a dashed game id: the services without dashes', profile: { id: DASHED_ID, name: 'A' }, fallback: undefined, want: SERVICES(GAME_ID) },
    { name: '31 hex digits: no services', profile: { id: GAME_ID.slice(1), name: 'A' }, fallback: undefined, want: [] },
    { name: '32 digits with a non-hex one: no services', profile: { id: `g${GAME_ID.slice(1)}`, name: 'A' }, fallback: undefined, want: [] },
    {
      name: 'avatar, then fallback, then services, trimmed',
      profile: { id: GAME_ID, name: 'A', avatar_url: ' https://img.test/a.png ' },
      fallback: 'https://img.test/b.png ',
      want: ['https://img.test/a.png', 'https://img.test/b.png', ...SERVICES(GAME_ID)],
    },
    {
      name: 'duplicates and blanks dropped',
      profile: { id: GAME_ID, name: 'A', avatar_url: '   ' },
      fallback: SERVICES(GAME_ID)[1],
      want: [SERVICES(GAME_ID)[1], SERVICES(GAME_ID)[0], SERVICES(GAME_ID)[2]],
    },
    {
      name: 'the camel-case avatar key first',
      profile: { id: 'x', name: 'A', avatarUrl: 'https://img.test/camel.png', avatar_url: 'https://img.test/snake.png' },
      fallback: null,
      want: ['https://img.test/camel.png'],
    },
    {
      name: 'a Discord profile: never the services',
      profile: { id: GAME_ID, name: 'A', auth_provider: 'discord', avatar_url: 'https://cdn.test/d.png' },
      fallback: undefined,
      want: ['https://cdn.test/d.png'],
    },
    { name: 'no profile', profile: null, fallback: 'https://img.test/f.png', want: ['https://img.test/f.png'] },
  ])('$name', ({ profile, fallback, want }) => {
    expect(avatarCandidates(profile, fallback)).toEqual(want);
  });

  it.each([
    ['a Microsoft profile with a skin', { id: 'p', name: 'A', skin_url: ' https://textures.test/s ' }, 'https://textures.test/s'],
    ['the camel-case key first', { id: 'p', name: 'A', skinUrl: 'https://t/camel', skin_url: 'https://t/snake' }, 'https://t/camel'],
    ['a Discord profile with a skin', { id: 'p', name: 'A', authProvider: 'discord', skin_url: 'https://t/s' }, ''],
    ['no skin', { id: 'p', name: 'A' }, ''],
  ])('face texture of %s', (_name, profile, want) => {
    expect(faceSkinUrl(profile)).toBe(want);
  });
});

// ---- the face, drawn on a small software canvas from a real PNG ----

// A 2-D context over an RGBA buffer: solid fills and nearest-neighbour drawImage with "source over" blending.
class SoftwareCanvas implements FaceContext {
  imageSmoothingEnabled = true;
  fillStyle: string | CanvasGradient | CanvasPattern = '#000000';
  readonly pixels: Rgba[];
  constructor(readonly size: number) {
    this.pixels = Array.from({ length: size * size }, () => [0, 0, 0, 0] as Rgba);
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    const hex = String(this.fillStyle);
    const colour: Rgba = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(255) as Rgba;
    for (let j = y; j < y + h; j += 1) for (let i = x; i < x + w; i += 1) this.pixels[j * this.size + i] = [...colour];
  }
  drawImage(image: CanvasImageSource, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void {
    expect(this.imageSmoothingEnabled).toBe(false);
    const texture = image as unknown as DecodedPng;
    for (let j = 0; j < dh; j += 1) {
      for (let i = 0; i < dw; i += 1) {
        const [r, g, b, a] = texture.at(sx + Math.floor((i * sw) / dw), sy + Math.floor((j * sh) / dh));
        const under = this.pixels[(dy + j) * this.size + dx + i];
        const k = a / 255;
        this.pixels[(dy + j) * this.size + dx + i] = [0, 1, 2].map((c) => Math.round([r, g, b][c] * k + under[c] * (1 - k))).concat(255) as Rgba;
      }
    }
  }
  at(x: number, y: number): Rgba {
    return this.pixels[y * this.size + x];
  }
}

describe('face from the skin texture', () => {
  it('fills the avatar with the face cell eight times larger, the hat above it, on the dark background', () => {
    const texture = decodePng(skinPng());
    expect([texture.width, texture.height]).toEqual([64, 64]);
    const canvas = new SoftwareCanvas(64);
    drawSkinFace(canvas, texture as unknown as CanvasImageSource, 64);
    expect(canvas.at(0, 0)).toEqual([255, 0, 0, 255]);
    expect(canvas.at(63, 0)).toEqual([255, 0, 0, 255]);
    expect(canvas.at(7, 7)).toEqual([255, 0, 0, 255]);
    // Texel (41,9) of the hat covers the avatar's pixels 8..15 on both axes.
    expect(canvas.at(8, 8)).toEqual([0, 0, 255, 255]);
    expect(canvas.at(15, 15)).toEqual([0, 0, 255, 255]);
    expect(canvas.at(16, 8)).toEqual([255, 0, 0, 255]);
    // Where neither layer has colour, the background shows.
    expect(canvas.at(56, 56)).toEqual([0x18, 0x18, 0x18, 255]);
    expect(canvas.at(63, 63)).toEqual([0x18, 0x18, 0x18, 255]);
  });
});

// ---- views ----

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

function mount(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

function rerender(node: React.ReactNode) {
  act(() => root!.render(node));
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

// A scripted core: each command is held until the test settles it.
function heldCore(desktop = true) {
  const calls: Array<{ command: string; args?: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const core: CorePort = {
    isDesktopShell: () => desktop,
    invoke: <T,>(command: string, args?: Record<string, unknown>) =>
      new Promise<T>((resolve, reject) => calls.push({ command, args, resolve: resolve as (v: unknown) => void, reject })),
    listen: async () => () => {},
    appVersion: async () => '0.1.26',
  };
  return { core, calls };
}

describe('AccountAvatar', () => {
  const imageOf = (element: HTMLElement) => element.querySelector('img')?.getAttribute('src') ?? null;
  const fail = async (element: HTMLElement) => {
    await act(async () => void element.querySelector('img')!.dispatchEvent(new Event('error')));
  };

  it('moves to the next candidate on each error, then shows the user icon; new inputs start over', async () => {
    const profile = { id: GAME_ID, name: 'A', avatar_url: 'https://img.test/a.png' };
    const element = mount(<AccountAvatar profile={profile} />);
    const seen = [imageOf(element)];
    for (let i = 0; i < 4; i += 1) {
      await fail(element);
      seen.push(imageOf(element));
    }
    expect(seen).toEqual(['https://img.test/a.png', ...SERVICES(GAME_ID), null]);
    expect(element.querySelector('[data-avatar="icon"] svg')).not.toBeNull();
    rerender(<AccountAvatar profile={profile} fallback="https://img.test/f.png" />);
    expect(imageOf(element)).toBe('https://img.test/a.png');
  });

  it('draws the face on a canvas for a Microsoft skin, never for a Discord one', () => {
    const element = mount(<AccountAvatar profile={{ id: GAME_ID, name: 'A', skin_url: 'https://textures.test/s' }} />);
    expect(element.querySelector('canvas[data-avatar="face"]')).not.toBeNull();
    rerender(<AccountAvatar profile={{ id: GAME_ID, name: 'A', auth_provider: 'discord', skin_url: 'https://textures.test/s', avatar_url: 'https://cdn.test/d.png' }} />);
    expect(element.querySelector('canvas')).toBeNull();
    expect(imageOf(element)).toBe('https://cdn.test/d.png');
  });
});

describe('session restore on a new client id', () => {
  function Probe({ settings, core, store, out }: { settings: LauncherSettings; core: CorePort; store: KeyValueStore; out: { account?: Account } }) {
    out.account = useAccount(settings, core, store);
    return null;
  }
  const reply = (name: string) => ({ status: 'profile_loaded', message: 'Perfil cargado', profile: { id: `id-${name}`, name } });

  it('asks again for the new id and drops the answer to the old one', async () => {
    const { core, calls } = heldCore();
    const store = memoryStore();
    const out: { account?: Account } = {};
    mount(<Probe settings={{ ...defaultSettings(), microsoft_client_id: 'first' }} core={core} store={store} out={out} />);
    rerender(<Probe settings={{ ...defaultSettings(), microsoft_client_id: 'second' }} core={core} store={store} out={out} />);
    expect(calls.map((call) => [call.command, call.args?.clientId])).toEqual([
      ['refresh_auth', 'first'],
      ['refresh_auth', 'second'],
    ]);
    calls[0].resolve(reply('Viejo'));
    await settle();
    expect(out.account!.auth.status).toBe('refreshing');
    expect(store.getItem('quillon-auth-profile')).toBeNull();
    calls[1].resolve(reply('Nuevo'));
    await settle();
    expect(out.account!.auth).toMatchObject({ status: 'profile_loaded', profile: { name: 'Nuevo' } });
    // Signed in and stored: a further change adopts the stored sign-in and asks nothing.
    rerender(<Probe settings={{ ...defaultSettings(), microsoft_client_id: 'third' }} core={core} store={store} out={out} />);
    expect(calls).toHaveLength(2);
  });

  it('drops an answer that arrives after the frame closed', async () => {
    const { core, calls } = heldCore();
    const store = memoryStore();
    mount(<Probe settings={defaultSettings()} core={core} store={store} out={{}} />);
    act(() => root!.unmount());
    root = null;
    calls[0].reject(new Error('HTTP 429 Too Many Requests'));
    await settle();
    expect(store.getItem('quillon-auth-rate-limit-until')).toBeNull();
  });

  it('sign-out runs the caller\'s hook and signs out even when the core refuses', async () => {
    const { core, calls } = heldCore();
    const store = memoryStore();
    store.setItem('quillon-auth-profile', JSON.stringify({ status: 'profile_loaded', message: 'Perfil cargado', profile: { id: 'p', name: 'N' } }));
    let forgotten = 0;
    const out: { account?: Account } = {};
    function WithHook() {
      out.account = useAccount(defaultSettings(), core, store, hookOptions);
      return null;
    }
    const hookOptions = { onSignedOut: () => void (forgotten += 1) };
    mount(<WithHook />);
    expect(out.account!.auth.status).toBe('profile_loaded');
    act(() => out.account!.logout());
    calls[0].reject(new Error('logout falló'));
    await settle();
    expect(calls.map((call) => call.command)).toEqual(['logout']);
    expect(forgotten).toBe(1);
    expect(out.account!.auth).toEqual({ status: 'signed_out', message: 'No conectado' });
    expect(store.getItem('quillon-auth-profile')).toBeNull();
  });
});

describe('Discord community card', () => {
  const title = (element: HTMLElement) => element.querySelector('.discord-card__title')!.textContent;
  const button = (element: HTMLElement) => element.querySelector('button')!;
  const click = async (element: HTMLElement) => {
    await act(async () => void button(element).click());
  };

  it('asks again on a new back-end URL and keeps only the latest answer', async () => {
    const { core, calls } = heldCore();
    const element = mount(<DiscordCommunityCard backendUrl="http://127.0.0.1:1" core={core} />);
    rerender(<DiscordCommunityCard backendUrl="http://127.0.0.1:2" core={core} />);
    expect(calls.map((call) => [call.command, call.args])).toEqual([
      ['discord_profile', { backendUrl: 'http://127.0.0.1:1' }],
      ['discord_profile', { backendUrl: 'http://127.0.0.1:2' }],
    ]);
    calls[0].resolve({ id: 'd1', name: 'Viejo' });
    await settle();
    expect(title(element)).toBe('Discord (opcional)');
    expect(button(element).textContent).toBe('Entrar con Discord');
    expect(element.querySelector('.discord-card__hint')?.textContent).toBe(
      'Conéctalo para tu perfil de la comunidad. Para jugar se usa tu cuenta Microsoft.',
    );
    calls[1].resolve({ id: 'd2', name: 'Nube', avatar_url: 'https://cdn.test/n.png' });
    await settle();
    expect(title(element)).toBe('Discord conectado ✓');
    expect(element.querySelector('.discord-card__name')?.textContent).toBe('Nube');
    const avatar = element.querySelector('img')!;
    expect([avatar.alt, avatar.width, avatar.height, avatar.getAttribute('src')]).toEqual(['Avatar de Discord', 40, 40, 'https://cdn.test/n.png']);
    expect(button(element).textContent).toBe('Cerrar sesión de Discord');
    expect(element.querySelector('.discord-card__hint')).toBeNull();
  });

  it('a failed query links nothing; sign-in busy, then linked; a failed sign-out keeps the link with the one message', async () => {
    const { core, calls } = heldCore();
    const element = mount(<DiscordCommunityCard backendUrl="http://127.0.0.1:3" core={core} />);
    calls[0].reject(new Error('no se encontro una credencial guardada'));
    await settle();
    expect(title(element)).toBe('Discord (opcional)');
    expect(element.querySelector('[role="status"]')).toBeNull();
    await click(element);
    expect(calls[1].command).toBe('login_discord');
    expect([button(element).textContent, button(element).disabled]).toEqual(['Conectando…', true]);
    calls[1].resolve({ id: 'd3', name: 'Roble' });
    await settle();
    expect(title(element)).toBe('Discord conectado ✓');
    expect(element.querySelector('img')).toBeNull();
    await click(element);
    expect(calls[2].command).toBe('logout_discord');
    calls[2].reject(new Error('No se pudo cerrar Discord; intenta de nuevo'));
    await settle();
    expect(title(element)).toBe('Discord conectado ✓');
    expect(element.querySelector('[role="status"]')?.textContent).toBe('No se pudo conectar con Discord. Vuelve a intentarlo.');
    await click(element);
    // A new attempt clears the line first.
    expect(element.querySelector('[role="status"]')).toBeNull();
    calls[3].resolve(null);
    await settle();
    expect(title(element)).toBe('Discord (opcional)');
  });

  it('a sign-in answered after the card closed changes nothing; outside the shell nothing is sent', async () => {
    const { core, calls } = heldCore();
    mount(<DiscordCommunityCard backendUrl="http://127.0.0.1:4" core={core} />);
    calls[0].reject(new Error('x'));
    await settle();
    await click(host!);
    act(() => root!.unmount());
    root = null;
    calls[1].resolve({ id: 'late', name: 'Tarde' });
    await settle();

    const demo = heldCore(false);
    const element = mount(<DiscordCommunityCard backendUrl="http://127.0.0.1:4" core={demo.core} />);
    await click(element);
    expect(demo.calls).toEqual([]);
    expect(element.querySelector('[role="status"]')?.textContent).toBe('Abre el launcher de escritorio para conectar Discord.');
  });
});

describe('account popover', () => {
  it('takes the focus, closes on Escape, gives the focus back; sign-out closes first', async () => {
    const { core } = heldCore(false);
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const events: string[] = [];
    const profile = { id: GAME_ID, name: 'Arboleda', auth_provider: 'discord' };
    const element = mount(
      <AccountPopover backendUrl="" name="Arboleda" profile={profile} provider="discord" core={core} onClose={() => events.push('close')} onSignOut={() => events.push('out')} />,
    );
    const dialog = element.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-label')).toBe('Cuenta');
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(element.querySelector('.account-popover__plays')?.textContent).toBe('Juegas con tu cuenta Discord de Minecraft Java.');
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(events).toEqual(['close']);
    const signOut = [...element.querySelectorAll('button')].find((b) => b.textContent === 'Cerrar sesión')!;
    act(() => signOut.click());
    expect(events).toEqual(['close', 'close', 'out']);
    act(() => root!.unmount());
    root = null;
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
