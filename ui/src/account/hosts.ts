// The public avatar services the account avatar falls back to. The window's content policy admits exactly
// these hosts for images; keep the two lists together.
export const AVATAR_RENDER = 'https://crafatar.com';
export const AVATAR_HEADS = 'https://mc-heads.net';
export const AVATAR_MINOTAR = 'https://minotar.net';
// The public mirror of the game's own asset files, where the default skins are read at run time.
export const GAME_ASSET_MIRROR = 'https://assets.mcasset.cloud';
// The game's skin texture host. The game's services name textures there with plain "http://"; the window's
// content policy admits the host over https only, so every such address is upgraded before it is loaded.
export const SKIN_TEXTURES = 'https://textures.minecraft.net';
const SKIN_TEXTURES_HOST = 'textures.minecraft.net';

// `address` with "https:" in place of "http:" when it names the skin texture host; any other text unchanged.
export function secureSkinTextureUrl(address: string): string {
  if (!/^http:/i.test(address)) return address;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  if (url.hostname !== SKIN_TEXTURES_HOST) return address;
  return `${SKIN_TEXTURES}${url.port === '' || url.port === '80' ? '' : `:${url.port}`}${url.pathname}${url.search}${url.hash}`;
}
