import { describe, expect, it } from 'vitest';
import { badgeText, chooseScreen, initialsOf, recentEntries, selectedInstanceOf } from '../../src/shell/model';
import { type InstanceRecord, builtInInstances, installationIdOf, instanceIconOf, serverKindOf } from '../../src/shell/instanceLook';

describe('screen choice', () => {
  it.each([
    // update stage, sign-in status, banned -> screen
    ['installing', 'profile_loaded', false, 'update'],
    ['error', 'signed_out', false, 'update'],
    ['error', 'refreshing', true, 'update'],
    ['checking', 'refreshing', false, 'loading'],
    ['idle', 'refreshing', true, 'loading'],
    ['idle', 'profile_loaded', true, 'ban'],
    ['idle', 'profile_loaded', false, 'shell'],
    ['checking', 'profile_loaded', false, 'shell'],
    ['idle', 'signed_out', true, 'signin'],
    ['idle', 'opening_browser', false, 'signin'],
    ['idle', 'waiting_redirect', false, 'signin'],
  ])('update %s, status %s, banned %s: %s', (updateStage, authStatus, banned, screen) => {
    expect(chooseScreen({ updateStage, authStatus, banned })).toBe(screen);
  });

  it.each([
    // sign-in status, banned, first instance list pending -> screen
    ['profile_loaded', false, true, 'loading'],
    ['profile_loaded', true, true, 'loading'],
    ['signed_out', false, true, 'signin'],
    ['installing-update', false, true, 'update'],
  ])('status %s, banned %s, list pending %s: %s', (authStatus, banned, instancesPending, screen) => {
    const updateStage = authStatus === 'installing-update' ? 'installing' : 'idle';
    expect(chooseScreen({ updateStage, authStatus, banned, instancesPending })).toBe(screen);
  });
});

describe('recent instances on the rail', () => {
  const instances = builtInInstances();
  const ready = { status: 'ready' };
  const installed = { downloaded: true, status: 'not_installed' };
  const notInstalled = { downloaded: false, status: 'ready' };

  it('keeps known ids in order with the first installed edition, the chosen edition first', () => {
    const states = {
      'quillon-rpg': ready,
      'quillon-rpg-light': installed,
      'quillon-cobble-light': installed,
      'quillon-vanilla': notInstalled, // `downloaded` wins over the status
    };
    const entries = recentEntries(['quillon-vanilla', 'missing', 'quillon-cobble', 'quillon-rpg'], instances, { 'quillon-rpg': 'light' }, states);
    expect(entries.map((entry) => [entry.instance.uuid, entry.edition])).toEqual([
      ['quillon-cobble', 'light'],
      ['quillon-rpg', 'light'],
    ]);
  });

  it('never shows more than five', () => {
    const many: InstanceRecord[] = Array.from({ length: 8 }, (_, i) => ({ uuid: `private-${i}`, display_name: `Privada ${i}` }));
    const states = Object.fromEntries(many.map((instance) => [instance.uuid, { status: 'ready' }]));
    const entries = recentEntries(
      many.map((instance) => instance.uuid),
      many,
      {},
      states,
    );
    expect(entries.map((entry) => entry.instance.uuid)).toEqual(['private-0', 'private-1', 'private-2', 'private-3', 'private-4']);
    // A private instance keeps one installation for every edition, so the chosen edition counts as installed.
    expect(recentEntries(['private-0'], many, { 'private-0': 'light' }, states)[0].edition).toBe('light');
    expect(recentEntries(['private-0'], many, {}, {})).toEqual([]);
  });
});

describe('small frame texts', () => {
  it.each([
    ['RPG QUILLON', 'RQ'],
    ['  vanilla   quillon extra ', 'VQ'],
    ['ñandú', 'Ñ'],
    ['', 'A'],
    ['   ', 'A'],
  ])('initials of %j are %s', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it.each([
    [0, null],
    [-3, null],
    [1, '1'],
    [99, '99'],
    [150, '99'],
    [Number.NaN, null],
  ])('badge for %s is %s', (count, text) => {
    expect(badgeText(count)).toBe(text);
  });

  it('the selected instance is the one with the id, else the first, else none', () => {
    const instances = builtInInstances();
    expect(selectedInstanceOf(instances, 'quillon-vanilla')?.uuid).toBe('quillon-vanilla');
    expect(selectedInstanceOf(instances, 'gone')?.uuid).toBe('quillon-cobble');
    expect(selectedInstanceOf([], 'quillon-rpg')).toBeUndefined();
  });
});

describe('instance look', () => {
  it.each([
    [{ uuid: 'quillon-rpg-light', display_name: 'x' }, 'rpg'],
    [{ uuid: 'quillon-cobbles', display_name: 'Otro' }, 'quillon'],
    [{ uuid: 'a', display_name: 'x', tags: ['BRAND:Cobble', 'rpg'] }, 'rpg'],
    [{ uuid: 'a', display_name: 'x', tags: ['rendimiento'] }, 'vanilla'],
    [{ uuid: 'a', display_name: 'Mundo Cobblemon' }, 'cobble'],
    [{ uuid: 'a', display_name: 'rpgx' }, 'quillon'],
    [{ uuid: 'a', display_name: 'Evento', thumbnail_uid: 'https://x.test/rpg.png' }, 'quillon'],
    [{ uuid: 'a', display_name: 'Evento', thumbnail_uid: 'rpg' }, 'rpg'],
    [{ uuid: 'a', display_name: 'Evento', launcher_label: 'Vanilla 1.21' }, 'vanilla'],
  ])('kind of %j is %s', (instance, kind) => {
    expect(serverKindOf(instance as InstanceRecord)).toBe(kind);
  });

  it.each([
    [{ uuid: 'quillon-rpg', display_name: 'x' }, 'light', '/icons/rpg-light-512.webp'],
    [{ uuid: 'quillon-cobble-full', display_name: 'x' }, 'light', '/icons/cobble-completa-512.webp'],
    [{ uuid: 'p', display_name: 'x', icon_uid: 'HTTPS://cdn.test/i.png' }, 'full', 'HTTPS://cdn.test/i.png'],
    [{ uuid: 'p', display_name: 'x', icon_uid: 'javascript:alert(1)', tags: ['vanilla'] }, 'full', '/icons/vanilla-completa-512.webp'],
    [{ uuid: 'p', display_name: 'Privada' }, 'full', undefined],
  ])('icon of %j (%s) is %s', (instance, edition, icon) => {
    expect(instanceIconOf(instance as InstanceRecord, edition)).toBe(icon);
  });

  it('only the official instances have a separate light installation', () => {
    expect(installationIdOf('quillon-rpg', 'light')).toBe('quillon-rpg-light');
    expect(installationIdOf('quillon-rpg', 'full')).toBe('quillon-rpg');
    expect(installationIdOf('private', 'light')).toBe('private');
  });
});
