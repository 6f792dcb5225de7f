// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { presenceParts, relativeTime } from '../../src/social/display';
import type { SocialUser } from '../../src/social/model';
import { ListSection, ProviderBadge, SocialAvatar, UserRow, presenceLabel } from '../../src/social/SocialDisplay';
import { mount } from './mount';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;

describe('relativeTime', () => {
  it.each([
    { name: 'just now', at: ago(0), want: 'ahora' },
    { name: '59 s', at: ago(59_999), want: 'ahora' },
    { name: 'exactly one minute', at: ago(MIN), want: 'hace 1 min' },
    { name: '59 min 59 s rounds down', at: ago(60 * MIN - 1000), want: 'hace 59 min' },
    { name: 'exactly one hour', at: ago(60 * MIN), want: 'hace 1 h' },
    { name: '23 h 59 min', at: ago(24 * 60 * MIN - MIN), want: 'hace 23 h' },
    { name: 'exactly one day', at: ago(24 * 60 * MIN), want: 'hace 1 día' },
    { name: '45 days', at: ago(45 * 24 * 60 * MIN + 5 * MIN), want: 'hace 45 días' },
    { name: 'a time in the future', at: ago(-10 * MIN), want: 'ahora' },
    { name: 'unreadable text', at: 'ayer', want: 'ahora' },
    { name: 'empty text', at: '', want: 'ahora' },
    { name: 'absent', at: undefined, want: 'ahora' },
    { name: 'an offset time', at: '2026-03-10T10:30:00-01:00', want: 'hace 30 min' },
  ])('$name: $want', ({ at, want }) => {
    expect(relativeTime(at, NOW)).toBe(want);
  });

  it.each([
    { language: 'en', at: ago(38 * MIN), want: '38 min ago' },
    { language: 'fr', at: ago(38 * MIN), want: 'il y a 38 min' },
    { language: 'en', at: ago(3 * 24 * 60 * MIN), want: '3 days ago' },
    { language: 'en', at: ago(10_000), want: 'ahora' },
  ])('in $language: $want', ({ language, at, want }) => {
    // Under a minute the Spanish word stays for the translator's table.
    expect(relativeTime(at, NOW, language).replace(/\s/g, ' ')).toBe(want);
  });
});

const user = (fields: Partial<SocialUser> = {}): SocialUser => ({ id: 'u1', display_name: 'nube', provider: 'microsoft', ...fields });

describe('presence', () => {
  it.each([
    { name: 'playing a named instance', presence: { status: 'playing', instance_name: 'Cobble' }, want: { fixed: 'Jugando', name: 'Cobble' } },
    { name: 'playing, name hidden', presence: { status: 'playing', instance_name: null }, want: { fixed: 'Jugando', name: null } },
    { name: 'in the launcher', presence: { status: 'launcher', instance_name: 'Cobble' }, want: { fixed: 'En el launcher', name: null } },
    { name: 'online', presence: { status: 'online', instance_name: null }, want: { fixed: 'En línea', name: null } },
    { name: 'offline', presence: { status: 'offline', instance_name: null }, want: { fixed: 'Desconectado', name: null } },
    { name: 'a status this version does not know', presence: { status: 'away', instance_name: null }, want: { fixed: 'Desconectado', name: null } },
    { name: 'no presence at all', presence: undefined, want: { fixed: 'Desconectado', name: null } },
  ])('$name', ({ presence, want }) => {
    expect(presenceParts(user({ presence }))).toEqual(want);
  });

  it('keeps "Jugando" a text node of its own before the instance name', async () => {
    const { host } = await mount(<p>{presenceLabel(user({ presence: { status: 'playing', instance_name: '<i>RPG</i>' } }))}</p>);
    const nodes = [...host.querySelector('p')!.childNodes].map((node) => [node.nodeType, node.textContent]);
    expect(nodes).toEqual([
      [Node.TEXT_NODE, 'Jugando'],
      [Node.TEXT_NODE, ' · '],
      [Node.TEXT_NODE, '<i>RPG</i>'],
    ]);
  });

  it.each([
    { status: 'offline', tone: 'offline', label: 'Desconectado' },
    { status: 'online', tone: 'online', label: 'Conectado' },
    { status: 'launcher', tone: 'online', label: 'Conectado' },
    { status: 'playing', tone: 'playing', label: 'Conectado' },
  ])('the avatar dot for "$status" is "$label", coloured as $tone', async ({ status, tone, label }) => {
    const { host } = await mount(<SocialAvatar user={user({ presence: { status, instance_name: null } })} />);
    const dot = host.querySelector('.social-avatar__dot')!;
    expect(dot.getAttribute('aria-label')).toBe(label);
    expect(dot.getAttribute('data-tone')).toBe(tone);
  });
});

describe('avatar, badge, row and section', () => {
  it('shows the upper-case first letter without a picture, and the picture when there is one', async () => {
    const { host, rerender } = await mount(<SocialAvatar user={user({ display_name: 'ñandú' })} />);
    expect(host.querySelector('.social-avatar__initial')?.textContent).toBe('Ñ');
    expect(host.querySelector('img')).toBeNull();
    await rerender(<SocialAvatar user={user({ display_name: 'ñandú', avatar_url: 'https://cdn.test/a.png' })} />);
    expect(host.querySelector('img')?.getAttribute('src')).toBe('https://cdn.test/a.png');
    expect(host.querySelector('.social-avatar__initial')).toBeNull();
  });

  it('falls back to the letter when the picture fails to load', async () => {
    const { host } = await mount(<SocialAvatar user={user({ avatar_url: 'https://cdn.test/broken.png' })} />);
    await act(async () => {
      host.querySelector('img')!.dispatchEvent(new Event('error'));
    });
    expect(host.querySelector('img')).toBeNull();
    expect(host.querySelector('.social-avatar__initial')?.textContent).toBe('N');
  });

  it.each([
    { provider: 'microsoft', label: 'Microsoft' },
    { provider: 'discord', label: 'Discord' },
    { provider: undefined, label: 'Discord' },
    { provider: 'Microsoft', label: 'Discord' },
  ])('the provider badge for $provider reads $label', async ({ provider, label }) => {
    const { host } = await mount(<ProviderBadge provider={provider} />);
    expect(host.querySelector('.provider-badge')?.getAttribute('aria-label')).toBe(label);
  });

  it('draws a name with markup as typed', async () => {
    const { host } = await mount(
      <ul>
        <UserRow user={user({ display_name: '<b>x</b>' })} />
      </ul>,
    );
    expect(host.querySelector('.user-row__name')?.textContent).toBe('<b>x</b>');
    expect(host.querySelector('b')).toBeNull();
  });

  it('a row shows the given sub-line, else the presence line', async () => {
    const { host, rerender } = await mount(
      <ul>
        <UserRow user={user({ presence: { status: 'launcher', instance_name: null } })} />
      </ul>,
    );
    expect(host.querySelector('.user-row__sub')?.textContent).toBe('En el launcher');
    await rerender(
      <ul>
        <UserRow user={user()} subLine="Enviada ahora" />
      </ul>,
    );
    expect(host.querySelector('.user-row__sub')?.textContent).toBe('Enviada ahora');
  });

  it.each([
    { name: 'rows', rows: [<li key="a">a</li>], emptyText: 'Vacío', want: { rows: 1, empty: null } },
    { name: 'no rows with an empty text', rows: [], emptyText: 'Vacío', want: { rows: 0, empty: 'Vacío' } },
    { name: 'no rows without an empty text', rows: [], emptyText: undefined, want: { rows: 0, empty: null } },
  ])('a section with $name', async ({ rows, emptyText, want }) => {
    const { host } = await mount(<ListSection title="Título" emptyText={emptyText} rows={rows} />);
    expect(host.querySelector('.list-section__title')?.textContent).toBe('Título');
    expect(host.querySelectorAll('li').length).toBe(want.rows);
    expect(host.querySelector('.list-section__empty')?.textContent ?? null).toBe(want.empty);
  });
});
