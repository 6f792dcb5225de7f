// The public avatar services the account avatar falls back to. The window's content policy admits exactly
// these hosts for images; keep the two lists together.
export const AVATAR_RENDER = 'https://crafatar.com';
export const AVATAR_HEADS = 'https://mc-heads.net';
export const AVATAR_MINOTAR = 'https://minotar.net';
// The public mirror of the game's own asset files, where the default skins are read at run time.
export const GAME_ASSET_MIRROR = 'https://assets.mcasset.cloud';
