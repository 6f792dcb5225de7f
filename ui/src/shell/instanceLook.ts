// What the frame needs to know of an instance: the built-in official list, the installation id, the server
// kind, the rail icon and the key art. The instance library draws the same instances with these rules.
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
  [extra: string]: unknown;
}

export interface InstallStateRecord {
  status?: string;
  downloaded?: boolean;
  progress?: number | null;
  message?: string | null;
  [extra: string]: unknown;
}

const OFFICIAL = ['quillon-cobble', 'quillon-rpg', 'quillon-vanilla'] as const;
const OFFICIAL_PATTERN = /^quillon-(cobble|rpg|vanilla)(?:-(full|light))?$/;
// The vanilla server's second brand word.
const VANILLA_BRAND_WORD = 'rendimiento';

function official(fields: Pick<InstanceRecord, 'uuid' | 'display_name'> & Partial<InstanceRecord>): InstanceRecord {
  return { ...fields, status: 'ready', available_editions: ['full', 'light'], default_edition: 'full' };
}

export function builtInInstances(): InstanceRecord[] {
  return [
    official({
      uuid: 'quillon-cobble',
      display_name: 'COBBLE QUILLON',
      launcher_label: 'Fabric 1.21.1',
      thumbnail_uid: 'cobble',
      icon_uid: '/icons/cobble-completa-512.webp',
      tags: ['cobble', 'pokemon', 'fabric'],
      memory_mb: 5120,
    }),
    official({
      uuid: 'quillon-rpg',
      display_name: 'RPG QUILLON',
      launcher_label: 'Forge 1.20.1',
      thumbnail_uid: 'rpg',
      icon_uid: '/icons/rpg-completa-512.webp',
      tags: ['rpg', 'forge'],
      memory_mb: 4096,
    }),
    official({
      uuid: 'quillon-vanilla',
      display_name: 'Vanilla Quillon',
      launcher_label: 'Minecraft 26.2',
      thumbnail_uid: 'vanilla',
      icon_uid: '/icons/vanilla-completa-512.webp',
      tags: ['vanilla', 'rendimiento', 'fabric', 'oficial', 'crossplay', 'bedrock'],
      memory_mb: 2048,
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
  const thumbnail = instance.thumbnail_uid ?? '';
  const isOfficial = OFFICIAL_PATTERN.test(instance.uuid);
  if (thumbnail.startsWith('http') && !isOfficial) return thumbnail;
  return artwork.keyArt(serverKindOf(instance), light);
}

export function editionOf(instance: InstanceRecord, selectedEditions: Readonly<Record<string, string>>): string {
  return selectedEditions[instance.uuid] ?? instance.default_edition ?? 'full';
}
