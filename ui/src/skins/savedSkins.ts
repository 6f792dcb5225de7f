// The player's saved skins as the skins page keeps them in local storage, the game's default skins, and the
// rules that name, read and mark them.
import { AVATAR_HEADS, GAME_ASSET_MIRROR, secureSkinTextureUrl } from '../account/hosts';
import { type KeyValueStore, STORAGE_KEYS, parseJson, readText, writeTextQuietly } from '../storage/store';

export type SkinVariant = 'classic' | 'slim';

export interface SavedSkin {
  id: string;
  label: string;
  textureUrl: string;
  variant: SkinVariant;
  dataUrl?: string;
  equipped: boolean;
}

export interface DefaultSkin {
  id: string;
  name: string;
  textureUrl: string;
  variant: SkinVariant;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

// Entries with an id, a label, a texture and a known arm model; a later entry of an already listed texture
// is dropped. Anything unreadable is an empty collection.
export function readSavedSkins(store: KeyValueStore): SavedSkin[] {
  const parsed = parseJson(readText(store, STORAGE_KEYS.savedSkins));
  if (!Array.isArray(parsed)) return [];
  const seen = new Set<string>();
  const out: SavedSkin[] = [];
  for (const entry of parsed) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { id, label, textureUrl: storedTexture, variant, dataUrl, equipped } = entry as Record<string, unknown>;
    if (!nonEmpty(id) || !nonEmpty(label) || !nonEmpty(storedTexture)) continue;
    // Entries kept before the upgrade to https may still name the texture host over http.
    const textureUrl = secureSkinTextureUrl(storedTexture);
    if (variant !== 'classic' && variant !== 'slim') continue;
    if (seen.has(textureUrl)) continue;
    seen.add(textureUrl);
    out.push({ id, label, textureUrl, variant, ...(nonEmpty(dataUrl) ? { dataUrl } : {}), equipped: equipped === true });
  }
  return out;
}

export function writeSavedSkins(store: KeyValueStore, skins: readonly SavedSkin[]): void {
  writeTextQuietly(store, STORAGE_KEYS.savedSkins, JSON.stringify(skins));
}

export const variantOf = (text: unknown): SkinVariant => (typeof text === 'string' && text.toLowerCase() === 'slim' ? 'slim' : 'classic');

const accountPart = (accountId: string) => accountId || 'profile';

// The entry that mirrors the profile's current skin.
export function accountSkinId(accountId: string, skinUrl: string): string {
  return `minecraft-${accountPart(accountId)}-${skinUrl}`;
}

export function isAccountSkin(skin: { id: string }, accountId: string): boolean {
  return skin.id.startsWith(`minecraft-${accountPart(accountId)}-`) || skin.id.startsWith('minecraft-profile-');
}

// The file name without a final ".png" in any case.
export function labelOfFile(name: string): string {
  return name.replace(/\.png$/i, '');
}

function randomId(): string {
  const source = globalThis.crypto;
  if (source && typeof source.randomUUID === 'function') return source.randomUUID();
  return Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
}

export function uploadedSkin(fileName: string, dataUrl: string, variant: SkinVariant, id: string = randomId()): SavedSkin {
  return { id: `skin-${id}`, label: labelOfFile(fileName), textureUrl: dataUrl, variant, dataUrl, equipped: true };
}

// Marks one entry equipped and clears the flag on every other.
export function markEquipped(skins: readonly SavedSkin[], id: string): SavedSkin[] {
  return skins.map((skin) => (skin.equipped === (skin.id === id) ? skin : { ...skin, equipped: skin.id === id }));
}

// Drops the account-skin entries other than `keepId`.
export function dropOtherAccountSkins(skins: readonly SavedSkin[], keepId: string, accountId: string): SavedSkin[] {
  return skins.filter((skin) => skin.id === keepId || !isAccountSkin(skin, accountId));
}

// The equipped entry: the one named by id, else the one flagged.
export function equippedEntry(skins: readonly SavedSkin[], equippedId: string): SavedSkin | undefined {
  return skins.find((skin) => skin.id === equippedId) ?? skins.find((skin) => skin.equipped);
}

export interface AccountSkin {
  accountId: string;
  accountName: string;
  skinUrl: string;
  skinVariant: unknown;
}

// The collection after the profile's current skin is mirrored in it, and the entry that is now equipped.
export function syncAccountSkin(skins: readonly SavedSkin[], account: AccountSkin): { skins: SavedSkin[]; equipped: SavedSkin } {
  const kept = skins.find((skin) => skin.equipped) ?? skins.find((skin) => skin.dataUrl);
  if (kept) {
    const next = markEquipped(dropOtherAccountSkins(skins, kept.id, account.accountId), kept.id);
    return { skins: next, equipped: next.find((skin) => skin.id === kept.id) as SavedSkin };
  }
  const id = accountSkinId(account.accountId, account.skinUrl);
  const known = skins.find((skin) => skin.id === id) ?? skins.find((skin) => skin.textureUrl === account.skinUrl);
  if (known) {
    const next = markEquipped(skins, known.id);
    return { skins: next, equipped: next.find((skin) => skin.id === known.id) as SavedSkin };
  }
  const entry: SavedSkin = {
    id,
    label: account.accountName || 'Minecraft skin',
    textureUrl: account.skinUrl,
    variant: variantOf(account.skinVariant),
    equipped: true,
  };
  return { skins: [entry, ...markEquipped(skins, id)], equipped: entry };
}

const DEFAULT_TABLE: ReadonlyArray<readonly [string, SkinVariant]> = [
  ['Steve', 'classic'],
  ['Alex', 'slim'],
  ['Ari', 'slim'],
  ['Efe', 'classic'],
  ['Kai', 'slim'],
  ['Makena', 'classic'],
  ['Noor', 'classic'],
  ['Sunny', 'slim'],
  ['Zuri', 'slim'],
];

const DEFAULT_PATH = '/1.21.1/assets/minecraft/textures/entity/player';

// The game's own default skins, read from the asset mirror; none of them is shipped with the launcher.
export const DEFAULT_SKINS: readonly DefaultSkin[] = DEFAULT_TABLE.map(([name, variant]) => {
  const lower = name.toLowerCase();
  return {
    id: `default-${lower}`,
    name,
    variant,
    textureUrl: `${GAME_ASSET_MIRROR}${DEFAULT_PATH}/${variant === 'slim' ? 'slim' : 'wide'}/${lower}.png`,
  };
});

// The current texture and the full-body picture the avatar service serves for a game id.
export const currentTextureOf = (accountId: string) => `${AVATAR_HEADS}/skin/${accountId}`;
export const bodyPictureOf = (accountId: string) => `${AVATAR_HEADS}/player/${accountId}/180`;

// The bytes of a data address: the base64 text after the first comma.
export function decodeDataUrl(address: string): Uint8Array {
  const comma = address.indexOf(',');
  const binary = atob(address.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
