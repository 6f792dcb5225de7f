// Where the interface finds its generated artwork. Pictures imported here are named by the build; the
// instance icons and the start picture keep their plain names and are served as they are.
type Kind = 'cobble' | 'rpg' | 'vanilla' | 'quillon';

const KEY_ART: Record<Kind, string> = {
  quillon: new URL('../../generated/art/quillon.webp', import.meta.url).href,
  rpg: new URL('../../generated/art/rpg-quillon.webp', import.meta.url).href,
  cobble: new URL('../../generated/art/cobble-quillon.webp', import.meta.url).href,
  vanilla: new URL('../../generated/art/vanilla-quillon.webp', import.meta.url).href,
};

const LIGHT_KEY_ART: Partial<Record<Kind, string>> = {
  rpg: new URL('../../generated/art/rpg-quillon-light.webp', import.meta.url).href,
  vanilla: new URL('../../generated/art/vanilla-quillon-light.webp', import.meta.url).href,
};

// The library cards' copies of the key art, 480 and 960 pixels wide, in the same order as the full pictures.
const CARD_KEY_ART: Record<Kind, string> = {
  quillon: srcSet(new URL('../../generated/art/quillon-480.webp', import.meta.url).href, new URL('../../generated/art/quillon-960.webp', import.meta.url).href),
  rpg: srcSet(new URL('../../generated/art/rpg-quillon-480.webp', import.meta.url).href, new URL('../../generated/art/rpg-quillon-960.webp', import.meta.url).href),
  cobble: srcSet(new URL('../../generated/art/cobble-quillon-480.webp', import.meta.url).href, new URL('../../generated/art/cobble-quillon-960.webp', import.meta.url).href),
  vanilla: srcSet(new URL('../../generated/art/vanilla-quillon-480.webp', import.meta.url).href, new URL('../../generated/art/vanilla-quillon-960.webp', import.meta.url).href),
};

const CARD_LIGHT_KEY_ART: Partial<Record<Kind, string>> = {
  rpg: srcSet(new URL('../../generated/art/rpg-quillon-light-480.webp', import.meta.url).href, new URL('../../generated/art/rpg-quillon-light-960.webp', import.meta.url).href),
  vanilla: srcSet(new URL('../../generated/art/vanilla-quillon-light-480.webp', import.meta.url).href, new URL('../../generated/art/vanilla-quillon-light-960.webp', import.meta.url).href),
};

function srcSet(small: string, medium: string): string {
  return `${small} 480w, ${medium} 960w`;
}

const HEADERS: Record<Kind, string> = {
  quillon: new URL('../../generated/art/cabecera-quillon-1200.webp', import.meta.url).href,
  rpg: new URL('../../generated/art/cabecera-rpg-quillon-1200.webp', import.meta.url).href,
  cobble: new URL('../../generated/art/cabecera-cobble-quillon-1200.webp', import.meta.url).href,
  vanilla: new URL('../../generated/art/cabecera-vanilla-quillon-1200.webp', import.meta.url).href,
};

const SIGN_IN_ART = new URL('../../generated/art/quillon-acceso-960.webp', import.meta.url).href;

export const artwork = {
  // The key art of a kind; the light edition has its own picture for "rpg" and "vanilla", the same one as
  // the full edition for "cobble", and the wide header for the generic kind.
  keyArt(kind: Kind, light = false): string {
    if (!light) return KEY_ART[kind];
    if (kind === 'cobble') return KEY_ART.cobble;
    return LIGHT_KEY_ART[kind] ?? HEADERS[kind];
  },
  // The smaller copies of that key art as a `srcset` (the full picture is added as "1880w" by the caller),
  // or null for the generic kind's light edition, which shows the wide header.
  cardKeyArt(kind: Kind, light = false): string | null {
    if (!light || kind === 'cobble') return CARD_KEY_ART[kind];
    return CARD_LIGHT_KEY_ART[kind] ?? null;
  },
  header(kind: Kind): string {
    return HEADERS[kind];
  },
  signIn(): string {
    return SIGN_IN_ART;
  },
  instanceIcon(kind: Exclude<Kind, 'quillon'>, edition: 'full' | 'light'): string {
    return `/icons/${kind}-${edition === 'light' ? 'light' : 'completa'}-512.webp`;
  },
  launcherHome: '/assets/img/launcher/launcher-inicio.webp',
};
