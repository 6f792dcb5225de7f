// @vitest-environment jsdom
// The skins page against a scripted skin change: the saved collection as storage holds it, choosing a file,
// applying from the stage and from the editor, deleting, and what reaches the account layer.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { faceSkinUrl, profileSkinUrl } from '../../src/account/avatar';
import { secureSkinTextureUrl } from '../../src/account/hosts';
import type { SkinResult } from '../../src/account/session';
import { readSavedSkins } from '../../src/skins/savedSkins';
import { NOT_PNG, SkinsPage, TEXTURE_UNREADABLE } from '../../src/skins/SkinsPage';
import { type KeyValueStore, memoryStore } from '../../src/storage/store';
import { mount } from './mount';

// The 3-D preview needs WebGL; here it only says what it would draw.
vi.mock('../../src/skins/SkinPreview', () => ({
  SkinPreview: ({ textureUrl, variant }: { textureUrl?: string; variant?: string }) => <span data-preview={textureUrl ?? ''} data-variant={variant ?? ''} />,
}));

const KEY = 'quillon-saved-skins';
const ACCOUNT_ID = '0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b';
const PROFILE_SKIN = 'https://textures.minecraft.net/texture/aa11';
const PNG_BYTES = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 8, 9];
const dataUrlOf = (bytes: number[]) => `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`;

const uploaded = (id: string, over: Record<string, unknown> = {}) => {
  const dataUrl = dataUrlOf([...PNG_BYTES, id.charCodeAt(0)]);
  return { id, label: id, textureUrl: dataUrl, dataUrl, variant: 'classic', equipped: false, ...over };
};

beforeEach(() => {
  let next = 0;
  URL.createObjectURL = vi.fn(() => `blob:skin-${(next += 1)}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => vi.restoreAllMocks());

async function until(check: () => boolean) {
  for (let i = 0; i < 2000 && !check(); i += 1) await act(async () => new Promise((done) => setTimeout(done, 5)));
  expect(check()).toBe(true);
}

interface Setup {
  stored?: unknown[];
  skinUrl?: string;
  apply?: (texture: Uint8Array | null, variant: string) => Promise<SkinResult>;
  fetchTexture?: (address: string) => Promise<Uint8Array>;
}

async function openPage({ stored, skinUrl = PROFILE_SKIN, apply, fetchTexture }: Setup = {}) {
  const store: KeyValueStore = memoryStore();
  if (stored) store.setItem(KEY, JSON.stringify(stored));
  const applySkin = vi.fn(apply ?? (async () => ({ ok: true, message: 'skin actualizada' })));
  const fetcher = vi.fn(fetchTexture ?? (async () => new Uint8Array([1, 2, 3])));
  const { host } = await mount(
    <SkinsPage accountName="Arboleda" accountId={ACCOUNT_ID} skinUrl={skinUrl} skinVariant="classic" applySkin={applySkin} store={store} fetchTexture={fetcher} />,
  );
  const button = (name: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`) ?? [...host.querySelectorAll('button')].find((b) => b.textContent === name) ?? null;
  const click = async (name: string) => {
    const target = button(name);
    expect(target, name).not.toBeNull();
    await act(async () => target!.click());
  };
  const choose = async (picker: 'upload' | 'editor', file: File) => {
    const input = host.querySelector<HTMLInputElement>(`input[data-picker="${picker}"]`)!;
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
    return input;
  };
  const pressed = () => [...host.querySelectorAll('[aria-pressed="true"]')].map((b) => b.getAttribute('aria-label') ?? b.textContent);
  const message = () => host.querySelector('.skins-message')?.textContent ?? null;
  return { host, store, applySkin, fetcher, button, click, choose, pressed, message, saved: () => readSavedSkins(store) };
}

describe('reading the saved collection', () => {
  const good = { id: 'skin-1', label: 'Uno', textureUrl: 'https://a.test/1.png', variant: 'slim', equipped: true };
  it.each([
    { name: 'a later entry of the same texture is dropped', text: JSON.stringify([good, { ...good, id: 'skin-2', label: 'Dos' }]), ids: ['skin-1'] },
    { name: 'an arm model other than classic or slim is dropped', text: JSON.stringify([{ ...good, variant: 'wide' }, { ...good, id: 'skin-3', textureUrl: 'https://a.test/3.png', variant: 'classic' }]), ids: ['skin-3'] },
    { name: 'entries without id, label or texture are dropped', text: JSON.stringify([{ ...good, id: '' }, { ...good, label: '' }, { ...good, textureUrl: undefined }, 'texto', null]), ids: [] },
    { name: 'text that is not JSON reads as empty', text: '[{"id": "skin-1",', ids: [] },
    { name: 'JSON that is not a list reads as empty', text: JSON.stringify({ skins: [good] }), ids: [] },
  ])('$name', ({ text, ids }) => {
    const store = memoryStore();
    store.setItem(KEY, text);
    expect(readSavedSkins(store).map((skin) => skin.id)).toEqual(ids);
  });
});

describe('skin texture addresses over http', () => {
  it.each([
    ['http://textures.minecraft.net/texture/aa11', 'https://textures.minecraft.net/texture/aa11'],
    ['HTTP://Textures.Minecraft.NET/texture/aa11?v=2#x', 'https://textures.minecraft.net/texture/aa11?v=2#x'],
    ['http://textures.minecraft.net:80/texture/aa11', 'https://textures.minecraft.net/texture/aa11'],
    ['https://textures.minecraft.net/texture/aa11', 'https://textures.minecraft.net/texture/aa11'],
    // other hosts keep their address, look-alikes included
    ['http://textures.minecraft.net.example.test/texture/aa11', 'http://textures.minecraft.net.example.test/texture/aa11'],
    ['http://user@example.test/textures.minecraft.net/x', 'http://user@example.test/textures.minecraft.net/x'],
    ['http://127.0.0.1:8787/skin.png', 'http://127.0.0.1:8787/skin.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['http://', 'http://'],
    ['', ''],
  ])('%j loads as %j', (address, loaded) => {
    expect(secureSkinTextureUrl(address)).toBe(loaded);
  });

  it("upgrade the profile's skin, its face and the saved entries kept before", () => {
    const profile = { id: ACCOUNT_ID, name: 'Arboleda', auth_provider: 'microsoft', skin_url: ' http://textures.minecraft.net/texture/aa11 ' };
    expect(profileSkinUrl(profile)).toBe(PROFILE_SKIN);
    expect(faceSkinUrl(profile)).toBe(PROFILE_SKIN);
    const store = memoryStore();
    store.setItem(KEY, JSON.stringify([{ id: `minecraft-${ACCOUNT_ID}-http://textures.minecraft.net/texture/aa11`, label: 'Arboleda', textureUrl: 'http://textures.minecraft.net/texture/aa11', variant: 'classic', equipped: true }]));
    expect(readSavedSkins(store).map((skin) => skin.textureUrl)).toEqual([PROFILE_SKIN]);
  });
});

describe('skins page', () => {
  it('mirrors the profile skin as an equipped entry that is not listed among the saved skins', async () => {
    const page = await openPage();
    await until(() => page.saved().length === 1);
    expect(page.saved()[0]).toEqual({ id: `minecraft-${ACCOUNT_ID}-${PROFILE_SKIN}`, label: 'Arboleda', textureUrl: PROFILE_SKIN, variant: 'classic', equipped: true });
    expect(page.host.textContent).toContain('Todavía no tienes skins guardadas. Sube un PNG para empezar.');
    expect(page.host.querySelector('.skins-page__model [data-preview]')?.getAttribute('data-preview')).toBe(PROFILE_SKIN);
    // The equipped skin is on the stage: nothing to apply.
    expect(page.button('Aplicar')).toBeNull();
  });

  it('refuses a JPEG, resets the picker and keeps the previous selection', async () => {
    const page = await openPage({ stored: [uploaded('Rojo', { equipped: true }), uploaded('Azul')] });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    const input = await page.choose('upload', new File([new Uint8Array([0xff, 0xd8, 0xff])], 'foto.jpg', { type: 'image/jpeg' }));
    expect(page.message()).toBe(NOT_PNG);
    expect(input.value).toBe('');
    expect(page.pressed()).toEqual(['Seleccionar Rojo']);
    expect(page.host.querySelector('[role="dialog"]')).toBeNull();
    expect(page.applySkin).not.toHaveBeenCalled();
  });

  it.each([
    { name: "the profile's own texture: no bytes, only the arm model", texture: PROFILE_SKIN, fetched: null, sent: null, message: 'skin actualizada' },
    { name: 'another address: the fetched bytes', texture: 'https://skins.test/otra.png', fetched: [4, 5, 6], sent: [4, 5, 6], message: 'skin actualizada' },
    { name: 'another address that cannot be read: no change', texture: 'https://skins.test/rota.png', fetched: 'fail', sent: undefined, message: TEXTURE_UNREADABLE },
  ] as const)('applying from the stage, $name', async ({ texture, fetched, sent, message }) => {
    const target = { id: 'skin-web', label: 'Web', textureUrl: texture, variant: 'slim', equipped: false };
    const page = await openPage({
      stored: [uploaded('Rojo', { equipped: true }), target],
      fetchTexture: async () => {
        if (fetched === 'fail') throw new Error('HTTP 404');
        return new Uint8Array(fetched ?? []);
      },
    });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    await page.click('Seleccionar Web');
    await page.click('Aplicar');
    await until(() => page.message() !== null);
    expect(page.message()).toBe(message);
    expect(page.fetcher).toHaveBeenCalledTimes(fetched === null ? 0 : 1);
    if (sent === undefined) {
      expect(page.applySkin).not.toHaveBeenCalled();
      expect(page.saved().find((skin) => skin.equipped)?.id).toBe('Rojo');
      return;
    }
    expect(page.applySkin).toHaveBeenCalledTimes(1);
    const [bytes, variant] = page.applySkin.mock.calls[0];
    expect(bytes === null ? null : [...bytes]).toEqual(sent);
    expect(variant).toBe('slim');
    expect(page.saved().filter((skin) => skin.equipped).map((skin) => skin.id)).toEqual(['skin-web']);
    expect(page.button('Aplicar')).toBeNull();
  });

  it('an uploaded PNG is applied with its bytes and saved first, the only equipped entry', async () => {
    const page = await openPage({ stored: [uploaded('Rojo', { equipped: true }), uploaded('Azul')] });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    await page.choose('upload', new File([new Uint8Array(PNG_BYTES)], 'Mi Skin.PNG', { type: 'image/png' }));
    expect(page.host.querySelector('[role="dialog"]')).not.toBeNull();
    expect(page.host.querySelector('.skin-editor__file')?.textContent).toBe('Mi Skin.PNG');
    // The stage shows the chosen file's object address.
    expect(page.host.querySelector('.skins-page__model [data-preview]')?.getAttribute('data-preview')).toMatch(/^blob:skin-/);
    await page.click('Slim');
    await page.click('Guardar cambios');
    await until(() => page.host.querySelector('[role="dialog"]') === null);
    expect(page.applySkin).toHaveBeenCalledTimes(1);
    const [bytes, variant] = page.applySkin.mock.calls[0];
    expect([...bytes!]).toEqual(PNG_BYTES);
    expect(variant).toBe('slim');
    const saved = page.saved();
    expect(saved.map((skin) => skin.label)).toEqual(['Mi Skin', 'Rojo', 'Azul']);
    expect(saved[0].id).toMatch(/^skin-[0-9a-f-]{36}$/);
    expect(saved[0]).toMatchObject({ variant: 'slim', dataUrl: dataUrlOf(PNG_BYTES), textureUrl: dataUrlOf(PNG_BYTES) });
    expect(saved.filter((skin) => skin.equipped).map((skin) => skin.label)).toEqual(['Mi Skin']);
    expect(page.pressed()).toEqual(['Seleccionar Mi Skin']);
    // The object address of the file is released once the file is gone.
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:skin-1');
  });

  it('Escape closes the editor without applying anything, but not while a change is being saved', async () => {
    let finish: (result: SkinResult) => void = () => {};
    const page = await openPage({ stored: [uploaded('Rojo', { equipped: true })], apply: () => new Promise((done) => (finish = done)) });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    const escape = () => act(async () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    const file = new File([new Uint8Array(PNG_BYTES)], 'Mi Skin.png', { type: 'image/png' });
    await page.choose('upload', file);
    await escape();
    expect(page.host.querySelector('[role="dialog"]')).toBeNull();
    expect(page.applySkin).not.toHaveBeenCalled();

    await page.choose('upload', file);
    await page.click('Guardar cambios');
    await until(() => page.applySkin.mock.calls.length === 1);
    await escape();
    expect(page.host.querySelector('[role="dialog"]')).not.toBeNull();
    await act(async () => finish({ ok: true, message: 'skin actualizada' }));
    await until(() => page.host.querySelector('[role="dialog"]') === null);
  });

  it('a refused change leaves the collection and the equipped skin as they were', async () => {
    const page = await openPage({
      stored: [uploaded('Rojo', { equipped: true })],
      apply: async () => ({ ok: false, message: 'Minecraft Services rechazo la skin: invalid image' }),
    });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    const before = JSON.stringify(page.saved());
    await page.choose('upload', new File([new Uint8Array(PNG_BYTES)], 'nueva.png', { type: 'image/png' }));
    await page.click('Guardar cambios');
    await until(() => page.host.querySelector('[role="dialog"] .skins-message') !== null);
    expect(page.host.querySelector('[role="dialog"] .skins-message')?.textContent).toBe('Minecraft Services rechazo la skin: invalid image');
    expect(JSON.stringify(page.saved())).toBe(before);
  });

  it('deleting another card keeps the selection; the selected card has no delete button', async () => {
    const page = await openPage({ stored: [uploaded('Rojo', { equipped: true }), uploaded('Azul'), uploaded('Verde')] });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    await page.click('Seleccionar Azul');
    expect(page.button('Eliminar Azul')).toBeNull();
    await page.click('Eliminar Verde');
    expect(page.saved().map((skin) => skin.id)).toEqual(['Rojo', 'Azul']);
    expect(page.pressed()).toEqual(['Seleccionar Azul']);
    expect(page.button('Seleccionar Verde')).toBeNull();
  });

  it('a label from a file name is drawn as text, never as markup', async () => {
    const label = '<img src=x onerror=alert(1)>';
    const page = await openPage({ stored: [uploaded('Rojo', { equipped: true, label })] });
    await until(() => page.host.querySelector('.skin-card__label') !== null);
    expect(page.host.querySelector('.skin-card__label')?.textContent).toBe(label);
    expect(page.host.querySelector('.skins-grid img')).toBeNull();
  });

  it('switching only the arm model of the equipped skin re-applies it and stores the new model', async () => {
    const rojo = uploaded('Rojo', { equipped: true });
    const page = await openPage({ stored: [rojo, uploaded('Azul')] });
    await until(() => page.pressed().includes('Seleccionar Rojo'));
    await page.click('Editar Rojo');
    await page.click('Slim');
    expect(page.host.querySelector('[role="dialog"] [data-preview]')?.getAttribute('data-variant')).toBe('slim');
    await page.click('Guardar cambios');
    await until(() => page.host.querySelector('[role="dialog"]') === null);
    const [bytes, variant] = page.applySkin.mock.calls[0];
    expect([...bytes!]).toEqual([...PNG_BYTES, 'R'.charCodeAt(0)]);
    expect(variant).toBe('slim');
    expect(page.saved().map((skin) => [skin.id, skin.variant, skin.equipped])).toEqual([
      ['Rojo', 'slim', true],
      ['Azul', 'classic', false],
    ]);
    // The model stays chosen: the stage draws the slim model.
    expect(page.host.querySelector('.skins-page__model [data-preview]')?.getAttribute('data-variant')).toBe('slim');
  });
});
