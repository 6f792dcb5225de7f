// What anything needs to know of an instance: the record as the interface holds it, the built-in official
// list, the installation id, the server kind, the rail icon and the key art.
import { artwork } from '../theme/artwork';

export type Edition = 'full' | 'light';
export type ServerKind = 'cobble' | 'rpg' | 'vanilla' | 'quillon';

export interface InstanceRecord {
  uuid: string;
  display_name: string;
  launcher_label?: string;
  thumbnail_uid?: string | null;
  icon_uid?: string | null;
  tags?: string[];
  status?: string;
  available_editions?: string[];
  default_edition?: string | null;
  memory_mb?: number;
  access_locked?: boolean;
  access_lock_reason?: string | null;
  can_play?: boolean;
  play_blocked_reason?: string | null;
  maintenance?: boolean;
  online_players?: number;
  updated_at?: string;
  progress?: number;
  [extra: string]: unknown;
}

export interface InstallStateRecord {
  status?: string;
  downloaded?: boolean | null;
  progress?: number | null;
  message?: string | null;
  [extra: string]: unknown;
}

const OFFICIAL = ['quillon-cobble', 'quillon-rpg', 'quillon-vanilla'] as const;
export const OFFICIAL_PATTERN = /^quillon-(cobble|rpg|vanilla)(?:-(full|light))?$/;
// The vanilla server's second brand word.
const VANILLA_BRAND_WORD = 'rendimiento';

// The three servers' game hosts and the community's hosted pack site.
export const COBBLE_HOST = 'cobble.ferncastwood.com';
export const RPG_HOST = 'rpg.ferncastwood.com';
export const VANILLA_HOST = 'vanilla.ferncastwood.com';
export const BEDROCK_PORT = 19132;
const PACK_SITE = 'https://packs.ferncastwood.com';
export const OFFICIAL_UUIDS: readonly string[] = OFFICIAL;

function packUrls(kind: string): { full: string; light: string } {
  return { full: `${PACK_SITE}/${kind}/pack.toml`, light: `${PACK_SITE}/${kind}-light/pack.toml` };
}

interface OfficialFields {
  uuid: string;
  display_name: string;
  launcher_label: string;
  icon_uid: string;
  kind: 'cobble' | 'rpg' | 'vanilla';
  minecraft_version: string;
  loader: 'fabric' | 'forge';
  loader_version: string;
  memory_mb: number;
  tags: string[];
  description: string;
  server_address: string;
  stamp?: string;
  size?: number;
  extra?: Partial<InstanceRecord>;
}

function official(fields: OfficialFields): InstanceRecord {
  const stamp = fields.stamp ?? '2026-10-13T00:00:00.000Z';
  return {
    uuid: fields.uuid,
    display_name: fields.display_name,
    launcher_label: fields.launcher_label,
    description: fields.description,
    thumbnail_uid: fields.kind,
    icon_uid: fields.icon_uid,
    minecraft_version: fields.minecraft_version,
    loader: fields.loader,
    loader_version: fields.loader_version,
    fabric_loader_version: fields.loader === 'fabric' ? fields.loader_version : '',
    memory_mb: fields.memory_mb,
    current_release_id: `rel-${fields.kind}-v1`,
    release_version: 1,
    tags: fields.tags,
    public: true,
    premium_only: true,
    archived: false,
    status: 'ready',
    available_editions: ['full', 'light'],
    default_edition: 'full',
    created_at: stamp,
    updated_at: stamp,
    size: fields.size ?? 0,
    server_address: fields.server_address,
    bedrock_info: null,
    packwiz_urls: packUrls(fields.kind),
    ...fields.extra,
  };
}

// The official instances the interface always carries, in this order.
export function builtInInstances(): InstanceRecord[] {
  return [
    official({
      uuid: 'quillon-cobble',
      display_name: 'COBBLE QUILLON',
      launcher_label: 'Fabric 1.21.1',
      kind: 'cobble',
      icon_uid: '/icons/cobble-completa-512.webp',
      minecraft_version: '1.21.1',
      loader: 'fabric',
      loader_version: '0.19.5',
      memory_mb: 5120,
      tags: ['cobble', 'pokemon', 'fabric'],
      description: 'Aventura de criaturas con gimnasios, capturas y economía de la comunidad.',
      server_address: COBBLE_HOST,
    }),
    official({
      uuid: 'quillon-rpg',
      display_name: 'RPG QUILLON',
      launcher_label: 'Forge 1.20.1',
      kind: 'rpg',
      icon_uid: '/icons/rpg-completa-512.webp',
      minecraft_version: '1.20.1',
      loader: 'forge',
      loader_version: '47.4.4',
      memory_mb: 4096,
      tags: ['rpg', 'forge'],
      description: 'Clases, mazmorras y jefes en un mundo de rol compartido.',
      server_address: RPG_HOST,
    }),
    official({
      uuid: 'quillon-vanilla',
      display_name: 'Vanilla Quillon',
      launcher_label: 'Minecraft 26.2',
      kind: 'vanilla',
      icon_uid: '/icons/vanilla-completa-512.webp',
      minecraft_version: '26.2',
      loader: 'fabric',
      loader_version: '0.19.5',
      memory_mb: 2048,
      tags: ['vanilla', 'rendimiento', 'fabric', 'oficial', 'crossplay', 'bedrock'],
      description: 'Supervivencia clásica con mejoras de rendimiento, abierta también a Bedrock.',
      server_address: VANILLA_HOST,
      stamp: '2026-10-14T00:00:00.000Z',
      size: 9946474,
      extra: {
        bedrock_info: {
          server_name: 'Vanilla Quillon',
          host: VANILLA_HOST,
          port: BEDROCK_PORT,
          protocol_uri: `minecraft://?addExternalServer=Vanilla%20Quillon|${VANILLA_HOST}:${BEDROCK_PORT}`,
        },
      },
    }),
  ];
}

export function installationIdOf(uuid: string, edition: string): string {
  return edition === 'light' && (OFFICIAL as readonly string[]).includes(uuid) ? `${uuid}-light` : uuid;
}

export function serverKindOf(instance: InstanceRecord): ServerKind {
  const byUuid = OFFICIAL_PATTERN.exec(instance.uuid);
  if (byUuid) return byUuid[1] as ServerKind;
  const tags = (instance.tags ?? []).map((tag) => String(tag).toLowerCase().replace(/^brand:/, ''));
  for (const kind of ['rpg', 'cobble', 'vanilla'] as const) if (tags.includes(kind)) return kind;
  if (tags.includes(VANILLA_BRAND_WORD)) return 'vanilla';
  const thumbnail = instance.thumbnail_uid && !instance.thumbnail_uid.startsWith('http') ? instance.thumbnail_uid : '';
  const text = [thumbnail, instance.display_name, instance.launcher_label ?? ''].filter((part) => part).join(' ');
  if (/\brpg\b/i.test(text)) return 'rpg';
  if (/(^|[^\p{L}\p{N}_])cobble/iu.test(text)) return 'cobble';
  if (/\bvanilla\b/i.test(text) || new RegExp(`\\b${VANILLA_BRAND_WORD}\\b`, 'i').test(text)) return 'vanilla';
  return 'quillon';
}

function kindIcon(kind: ServerKind, edition: string): string | undefined {
  if (kind === 'quillon') return undefined;
  return edition === 'light' ? artwork.instanceIcon(kind, 'light') : artwork.instanceIcon(kind, 'full');
}

export function instanceIconOf(instance: InstanceRecord, edition: string): string | undefined {
  const byUuid = OFFICIAL_PATTERN.exec(instance.uuid);
  if (byUuid) return kindIcon(byUuid[1] as ServerKind, byUuid[2] ?? edition);
  const icon = (instance.icon_uid ?? '').trim();
  if (/^(https?:|data:image\/|blob:|\/)/i.test(icon)) return icon;
  return kindIcon(serverKindOf(instance), edition);
}

// The artwork an instance shows for an edition: its own picture for a private instance with one, else the
// key art of its kind.
export function instanceArtOf(instance: InstanceRecord, light: boolean): string {
  return hasCustomArt(instance) ? (instance.thumbnail_uid ?? '') : artwork.keyArt(serverKindOf(instance), light);
}

export function hasCustomArt(instance: InstanceRecord): boolean {
  return String(instance.thumbnail_uid ?? '').startsWith('http') && !OFFICIAL_UUIDS.includes(instance.uuid);
}

// The `srcset` that lets a small place (a library card) pick a smaller copy of the key art: the copies and
// the full picture by width; null for custom art and pictures without copies.
export function instanceArtSetOf(instance: InstanceRecord, light: boolean): string | null {
  if (hasCustomArt(instance)) return null;
  const copies = artwork.cardKeyArt(serverKindOf(instance), light);
  return copies && `${copies}, ${artwork.keyArt(serverKindOf(instance), light)} 1880w`;
}

export function editionOf(instance: InstanceRecord, selectedEditions: Readonly<Record<string, string>>): string {
  return selectedEditions[instance.uuid] ?? instance.default_edition ?? 'full';
}
