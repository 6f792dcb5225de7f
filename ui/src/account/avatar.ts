// What the account avatar shows: a face cut from the player's own skin texture, else the first picture of
// a candidate list that loads, else a user icon.
import { providerOf } from '../storage/profile';
import { AVATAR_HEADS, AVATAR_MINOTAR, AVATAR_RENDER, secureSkinTextureUrl } from './hosts';

export type ProfileLike = Record<string, unknown> | null | undefined;

// A profile member read under its camel-case key first, then its snake-case key; texts only.
export function profileText(profile: ProfileLike, camel: string, snake: string): string {
  if (!profile) return '';
  for (const key of [camel, snake]) {
    const value = profile[key];
    if (typeof value === 'string') return value;
    if (value !== undefined && value !== null) return '';
  }
  return '';
}

const isMicrosoft = (profile: ProfileLike) => Boolean(profile) && providerOf(profile as Record<string, unknown>) === 'microsoft';

// The profile's current skin texture, its address upgraded to https where the host needs it.
export function profileSkinUrl(profile: ProfileLike): string {
  return secureSkinTextureUrl(profileText(profile, 'skinUrl', 'skin_url').trim());
}

// The skin texture whose face the avatar draws: only for a Microsoft profile with a skin address.
export function faceSkinUrl(profile: ProfileLike): string {
  if (!isMicrosoft(profile)) return '';
  return profileSkinUrl(profile);
}

// The pictures to try in order: the profile's avatar, the caller's fallback and, for a Microsoft profile
// with a game id (32 hex digits once dashes are removed), the three avatar services' 96-pixel faces.
export function avatarCandidates(profile: ProfileLike, fallback?: string | null): string[] {
  const list = [profileText(profile, 'avatarUrl', 'avatar_url'), fallback ?? ''];
  const id = typeof profile?.id === 'string' ? profile.id.replace(/-/g, '') : '';
  if (isMicrosoft(profile) && /^[0-9a-fA-F]{32}$/.test(id)) {
    list.push(`${AVATAR_RENDER}/avatars/${id}?size=96&overlay`, `${AVATAR_HEADS}/avatar/${id}/96`, `${AVATAR_MINOTAR}/avatar/${id}/96.png`);
  }
  const seen = new Set<string>();
  const out: string[] = [];
  for (const entry of list) {
    const address = entry.trim();
    if (address === '' || seen.has(address)) continue;
    seen.add(address);
    out.push(address);
  }
  return out;
}

// The part of a 2-D drawing context the face needs.
export interface FaceContext {
  imageSmoothingEnabled: boolean;
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, width: number, height: number): void;
  drawImage(image: CanvasImageSource, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void;
}

export const FACE_BACKGROUND = '#181818';
const FACE_CELL = { x: 8, y: 8 };
const HAT_CELL = { x: 40, y: 8 };

// Draws the face on a square of `size` pixels: the background, then the face cell and the hat cell of the
// texture, each 8 x 8 texels scaled to the whole square without smoothing.
export function drawSkinFace(context: FaceContext, texture: CanvasImageSource, size: number): void {
  context.imageSmoothingEnabled = false;
  context.fillStyle = FACE_BACKGROUND;
  context.fillRect(0, 0, size, size);
  for (const cell of [FACE_CELL, HAT_CELL]) context.drawImage(texture, cell.x, cell.y, 8, 8, 0, 0, size, size);
}
