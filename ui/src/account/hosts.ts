// The public avatar services the account avatar falls back to. The window's content policy admits exactly
// these hosts for images; keep the two lists together.
export const AVATAR_RENDER = 'https://crafatar.com';
export const AVATAR_HEADS = 'https://mc-heads.net';
export const AVATAR_MINOTAR = 'https://minotar.net';
