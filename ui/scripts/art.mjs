// The launcher's own artwork, drawn procedurally: night landscapes in greys for the key art, headers and
// banners, emblem tiles for the instance icons, and tiles with simple pictograms for the store. Every
// picture comes from a fixed seed, so a build always draws the same pixels.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Canvas,
  clamp01,
  disc,
  draw,
  drawText,
  fbm,
  polygon,
  ring,
  rng,
  roundedRect,
  segment,
  textWidth,
  underCurve,
} from './raster.mjs';
import { readGlyphDrawings } from './pixel-font.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const glyphs = readGlyphDrawings();
const grey = (v) => [v, v, v];

export const KINDS = ['quillon', 'rpg', 'cobble', 'vanilla'];
export const CARD_ART_WIDTHS = [480, 960];
const SEEDS = { quillon: 11, rpg: 23, cobble: 37, vanilla: 41 };
const KIND_LABEL = { quillon: 'QUILLON', rpg: 'RPG', cobble: 'COBBLE', vanilla: 'VANILLA' };
const BLOCKY = { cobble: true, vanilla: true };

// ---- emblems and pictograms, centred on (cx, cy), `s` the size of their box ----

function feather(c, cx, cy, s, colour, background) {
  const spine = (t) => [cx - 0.34 * s + 0.68 * s * t, cy + 0.42 * s - 0.84 * s * t + Math.sin(t * Math.PI) * 0.06 * s];
  const left = [];
  const right = [];
  for (let i = 0; i <= 40; i += 1) {
    const t = 0.12 + (0.88 * i) / 40;
    const [x, y] = spine(t);
    const [x2, y2] = spine(Math.min(1, t + 0.01));
    const len = Math.hypot(x2 - x, y2 - y) || 1;
    const nx = -(y2 - y) / len;
    const ny = (x2 - x) / len;
    const w = Math.sin(Math.PI * ((t - 0.12) / 0.88) ** 0.75) * 0.2 * s;
    left.push([x + nx * w, y + ny * w]);
    right.push([x - nx * w * 0.7, y - ny * w * 0.7]);
  }
  draw(c, polygon([...left, ...right.reverse()]), colour);
  // Cuts between the barbs, and the shaft.
  for (const t of [0.38, 0.55, 0.7]) {
    const [x, y] = spine(t);
    draw(c, segment(x, y, x - 0.2 * s, y - 0.02 * s, Math.max(1.2, 0.018 * s)), background);
  }
  const [sx, sy] = spine(0);
  const [ex, ey] = spine(0.95);
  draw(c, segment(sx, sy, ex, ey, Math.max(1.2, 0.025 * s)), background, 0.9);
  draw(c, segment(sx - 0.04 * s, sy + 0.06 * s, sx + 0.1 * s, sy - 0.12 * s, Math.max(1.5, 0.03 * s)), colour);
}

function shieldPoints(cx, cy, s, inset = 0) {
  const k = 1 - inset;
  return [
    [-0.32, -0.38],
    [0.32, -0.38],
    [0.32, 0.02],
    [0.18, 0.26],
    [0, 0.42],
    [-0.18, 0.26],
    [-0.32, 0.02],
  ].map(([x, y]) => [cx + x * s * k, cy + (y + inset * 0.04) * s * k]);
}

function sword(c, cx, cy, s, colour) {
  draw(c, polygon([[cx, cy - 0.42 * s], [cx + 0.05 * s, cy - 0.34 * s], [cx + 0.05 * s, cy + 0.16 * s], [cx - 0.05 * s, cy + 0.16 * s], [cx - 0.05 * s, cy - 0.34 * s]]), colour);
  draw(c, segment(cx - 0.18 * s, cy + 0.18 * s, cx + 0.18 * s, cy + 0.18 * s, 0.06 * s), colour);
  draw(c, segment(cx, cy + 0.2 * s, cx, cy + 0.34 * s, 0.055 * s), colour);
  draw(c, disc(cx, cy + 0.39 * s, 0.05 * s), colour);
}

function stones(c, cx, cy, s, colour) {
  const parts = [
    [-0.2, 0.12, 0.2],
    [0.18, 0.15, 0.18],
    [0, -0.16, 0.19],
  ];
  for (const [x, y, r] of parts) {
    draw(c, roundedRect(cx + (x - r) * s, cy + (y - r * 0.85) * s, cx + (x + r) * s, cy + (y + r * 0.85) * s, r * 0.55 * s), colour);
    draw(c, roundedRect(cx + (x - r * 0.6) * s, cy + (y - r * 0.6) * s, cx + (x + r * 0.1) * s, cy + (y - r * 0.25) * s, r * 0.15 * s), grey(1), 0.35);
  }
}

function cube(c, cx, cy, s, colour) {
  const [r] = colour;
  const top = [[cx, cy - 0.38 * s], [cx + 0.34 * s, cy - 0.19 * s], [cx, cy], [cx - 0.34 * s, cy - 0.19 * s]];
  const leftFace = [[cx - 0.34 * s, cy - 0.19 * s], [cx, cy], [cx, cy + 0.4 * s], [cx - 0.34 * s, cy + 0.2 * s]];
  const rightFace = [[cx + 0.34 * s, cy - 0.19 * s], [cx, cy], [cx, cy + 0.4 * s], [cx + 0.34 * s, cy + 0.2 * s]];
  draw(c, polygon(top), grey(clamp01(r * 1.1)));
  draw(c, polygon(leftFace), grey(r * 0.72));
  draw(c, polygon(rightFace), grey(r * 0.5));
}

export function emblem(c, kind, cx, cy, s, colour, background) {
  if (kind === 'rpg') {
    draw(c, polygon(shieldPoints(cx, cy, s)), colour);
    draw(c, polygon(shieldPoints(cx, cy, s, 0.14)), background);
    sword(c, cx, cy - 0.01 * s, s * 0.8, colour);
  } else if (kind === 'cobble') {
    stones(c, cx, cy, s, colour);
  } else if (kind === 'vanilla') {
    cube(c, cx, cy, s, colour);
  } else {
    feather(c, cx, cy, s, colour, background);
  }
}

function star(cx, cy, r) {
  const pts = [];
  for (let i = 0; i < 10; i += 1) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    const rr = i % 2 ? r * 0.45 : r;
    pts.push([cx + Math.cos(a) * rr, cy + Math.sin(a) * rr]);
  }
  return polygon(pts);
}

export function pictogram(c, name, cx, cy, s, colour, background) {
  const P = (x, y) => [cx + x * s, cy + y * s];
  switch (name) {
    case 'crown':
      draw(c, polygon([P(-0.4, 0.18), P(-0.4, -0.2), P(-0.2, 0.0), P(0, -0.3), P(0.2, 0.0), P(0.4, -0.2), P(0.4, 0.18)]), colour);
      draw(c, roundedRect(...P(-0.4, 0.22), ...P(0.4, 0.32), 0.02 * s), colour);
      for (const [x, y] of [[-0.4, -0.24], [0, -0.34], [0.4, -0.24]]) draw(c, disc(...P(x, y), 0.05 * s), colour);
      break;
    case 'key':
      draw(c, ring(...P(-0.22, 0), 0.14 * s, 0.08 * s), colour);
      draw(c, segment(...P(-0.08, 0), ...P(0.4, 0), 0.08 * s), colour);
      draw(c, segment(...P(0.26, 0), ...P(0.26, 0.14), 0.07 * s), colour);
      draw(c, segment(...P(0.37, 0), ...P(0.37, 0.12), 0.07 * s), colour);
      break;
    case 'chest':
      draw(c, roundedRect(...P(-0.38, -0.08), ...P(0.38, 0.3), 0.04 * s), colour);
      draw(c, roundedRect(...P(-0.38, -0.3), ...P(0.38, -0.12), 0.08 * s), colour);
      draw(c, roundedRect(...P(-0.06, -0.14), ...P(0.06, 0.04), 0.02 * s), background);
      break;
    case 'star':
      draw(c, star(cx, cy, 0.4 * s), colour);
      break;
    case 'shield':
      draw(c, polygon(shieldPoints(cx, cy, s * 0.95)), colour);
      draw(c, polygon(shieldPoints(cx, cy, s * 0.95, 0.16)), background);
      draw(c, polygon(shieldPoints(cx, cy, s * 0.95, 0.32)), colour);
      break;
    case 'people':
      for (const [x, big] of [[-0.24, false], [0.24, false], [0, true]]) {
        const k = big ? 1 : 0.8;
        draw(c, disc(...P(x, -0.14 * k), 0.11 * s * k), colour);
        draw(c, roundedRect(...P(x - 0.17 * k, 0.03), ...P(x + 0.17 * k, 0.34), 0.12 * s * k), colour);
      }
      break;
    case 'sword':
      sword(c, cx, cy, s, colour);
      break;
    case 'ticket':
      draw(c, roundedRect(...P(-0.42, -0.22), ...P(0.42, 0.22), 0.05 * s), colour);
      draw(c, disc(...P(-0.42, 0), 0.08 * s), background);
      draw(c, disc(...P(0.42, 0), 0.08 * s), background);
      for (let y = -0.16; y < 0.18; y += 0.09) draw(c, segment(...P(0.16, y), ...P(0.16, y + 0.04), 0.025 * s), background);
      break;
    case 'gift':
      draw(c, roundedRect(...P(-0.32, -0.04), ...P(0.32, 0.34), 0.03 * s), colour);
      draw(c, roundedRect(...P(-0.38, -0.2), ...P(0.38, -0.07), 0.03 * s), colour);
      draw(c, roundedRect(...P(-0.04, -0.2), ...P(0.04, 0.34), 0), background, 0.85);
      draw(c, ring(...P(-0.1, -0.28), 0.07 * s, 0.04 * s), colour);
      draw(c, ring(...P(0.1, -0.28), 0.07 * s, 0.04 * s), colour);
      break;
    case 'house':
      draw(c, polygon([P(-0.42, -0.02), P(0, -0.38), P(0.42, -0.02)]), colour);
      draw(c, roundedRect(...P(-0.3, -0.04), ...P(0.3, 0.34), 0.02 * s), colour);
      draw(c, roundedRect(...P(-0.07, 0.12), ...P(0.07, 0.34), 0.02 * s), background);
      break;
    case 'calendar':
      draw(c, roundedRect(...P(-0.34, -0.26), ...P(0.34, 0.32), 0.05 * s), colour);
      draw(c, roundedRect(...P(-0.28, -0.08), ...P(0.28, 0.26), 0.02 * s), background);
      for (const x of [-0.18, 0.18]) draw(c, segment(...P(x, -0.34), ...P(x, -0.2), 0.06 * s), colour);
      draw(c, star(...P(0, 0.09), 0.12 * s), colour);
      break;
    default:
      draw(c, disc(cx, cy, 0.3 * s), colour);
  }
}

// ---- landscapes ----

function horizonProfile(kind, layer, width, seed) {
  const blocky = BLOCKY[kind];
  const block = Math.max(4, Math.round(width / 110));
  return (x, base, amplitude) => {
    const sx = blocky ? Math.floor(x / block) * block : x;
    const n = fbm((sx / width) * (3 + layer * 1.6), layer * 7.3, seed + layer * 13, 5);
    const h = base - (n - 0.35) * amplitude;
    return blocky ? Math.round(h / block) * block : h;
  };
}

function castle(c, x, ground, s, colour) {
  const towers = [[-0.5, 0.55, 0.16], [-0.2, 0.85, 0.2], [0.15, 1, 0.22], [0.5, 0.6, 0.16]];
  draw(c, roundedRect(x - 0.55 * s, ground - 0.42 * s, x + 0.55 * s, ground + 2, 0), colour);
  for (const [dx, h, w] of towers) {
    const left = x + (dx - w / 2) * s;
    const right = x + (dx + w / 2) * s;
    const top = ground - h * s;
    draw(c, roundedRect(left, top, right, ground + 2, 0), colour);
    const merlon = (right - left) / 5;
    for (let i = 0; i < 5; i += 2) draw(c, roundedRect(left + i * merlon, top - merlon, left + (i + 1) * merlon, top + 1, 0), colour);
    draw(c, polygon([[left - merlon * 0.3, top - merlon], [(left + right) / 2, top - merlon * 4], [right + merlon * 0.3, top - merlon]]), colour, 0);
  }
  // a lit window or two
  draw(c, roundedRect(x + 0.11 * s, ground - 0.7 * s, x + 0.16 * s, ground - 0.62 * s, 1), grey(0.75), 0.7);
  draw(c, roundedRect(x - 0.24 * s, ground - 0.55 * s, x - 0.19 * s, ground - 0.47 * s, 1), grey(0.6), 0.5);
}

function blockTree(c, x, ground, s, colour) {
  draw(c, roundedRect(x - 0.06 * s, ground - 0.5 * s, x + 0.06 * s, ground + 2, 0), colour);
  draw(c, roundedRect(x - 0.28 * s, ground - 0.95 * s, x + 0.28 * s, ground - 0.45 * s, 0), colour);
  draw(c, roundedRect(x - 0.16 * s, ground - 1.15 * s, x + 0.16 * s, ground - 0.9 * s, 0), colour);
}

// A night landscape for `kind`; `light` draws the brighter dusk of the light editions.
export function landscape(width, height, kind, { light = false, seed = SEEDS[kind], moon = [0.72, 0.26], featherMoon = kind === 'quillon' } = {}) {
  const lift = light ? 0.14 : 0;
  const random = rng(seed);
  const c = new Canvas(width, height);
  const horizon = height * 0.58;
  const [mx, my] = [moon[0] * width, moon[1] * height];
  const moonR = Math.min(width, height) * 0.1;
  c.fill((x, y) => {
    const t = clamp01(y / horizon);
    const glow = Math.exp(-((x - mx) ** 2 + (y - my) ** 2) / (2 * (moonR * 3.2) ** 2));
    return grey(clamp01(0.025 + lift + t * t * (0.17 + lift * 0.6) + glow * 0.16));
  });
  // stars
  const stars = Math.round((width * height) / 5200);
  for (let i = 0; i < stars; i += 1) {
    const x = random() * width;
    const y = random() * horizon * 0.9;
    const r = 0.5 + random() ** 3 * 1.3;
    draw(c, disc(x, y, r), grey(0.95), (0.25 + random() * 0.7) * (1 - y / horizon) * (light ? 0.5 : 1));
  }
  // moon with halo
  for (const [k, o] of [[2.2, 0.05], [1.55, 0.08], [1.2, 0.12]]) draw(c, disc(mx, my, moonR * k), grey(0.8), o);
  draw(c, disc(mx, my, moonR), grey(0.86 + lift * 0.5));
  draw(c, disc(mx + moonR * 0.3, my - moonR * 0.2, moonR * 0.22), grey(0.76), 0.6);
  draw(c, disc(mx - moonR * 0.35, my + moonR * 0.3, moonR * 0.14), grey(0.78), 0.6);
  if (featherMoon) feather(c, mx, my, moonR * 1.7, grey(0.1 + lift * 0.3), grey(0.86));
  // ridges from far to near, with mist between them
  const layers = 4;
  for (let layer = 0; layer < layers; layer += 1) {
    const profile = horizonProfile(kind, layer, width, seed);
    const base = horizon + (layer * (height - horizon)) / (layers + 0.6);
    const amplitude = height * (0.34 - layer * 0.05);
    const shade = clamp01(0.2 - layer * 0.055 + lift);
    const heights = Float32Array.from({ length: width + 1 }, (_, x) => profile(x, base, amplitude));
    const top = (x) => heights[Math.max(0, Math.min(width, Math.floor(x)))];
    draw(c, underCurve(top, 0, width, height), (x, y) => grey(clamp01(shade - ((y - top(x)) / height) * 0.12)));
    const mistTop = base - amplitude * 0.2;
    c.paint([0, mistTop, width, base + amplitude * 0.5], (x, y) => 0.1 * Math.exp(-(((y - base) / (amplitude * 0.3)) ** 2)), grey(0.5 + lift), 1);
    if (layer === layers - 1) {
      const scale = height * 0.32;
      if (kind === 'rpg') castle(c, width * 0.24, top(width * 0.24) + 4, scale, grey(0.03 + lift * 0.5));
      if (kind === 'vanilla') for (const f of [0.12, 0.2, 0.86]) blockTree(c, width * f, top(width * f) + 2, scale * 0.55, grey(0.04 + lift * 0.5));
      if (kind === 'cobble') for (const f of [0.1, 0.17, 0.83]) stones(c, width * f, top(width * f) - scale * 0.08, scale * 0.45, grey(0.07 + lift * 0.5));
    }
  }
  c.vignette(0.55);
  c.grain(0.05, seed * 7 + 1);
  return c;
}

// A landscape with a title in the pixel face at the lower left.
function titled(c, lines, scale) {
  let y = c.height - scale * 9 * lines.length - scale * 4;
  for (const [text, k, shade] of lines) {
    const s = Math.max(1, Math.round(scale * k));
    drawText(c, glyphs, text, scale * 4 + s, y + s, s, grey(0), 0.6);
    drawText(c, glyphs, text, scale * 4, y, s, grey(shade));
    y += s * 10;
  }
  return c;
}

// ---- tiles ----

function tile(size, kind, { light = false } = {}) {
  const c = new Canvas(size, size, [0, 0, 0, 0]);
  const scene = landscape(size, size, kind, { light, featherMoon: false, moon: [0.78, 0.2] });
  c.fill((x, y) => {
    const i = (Math.floor(y) * size + Math.floor(x)) * 4;
    return [scene.rgba[i] * 0.7, scene.rgba[i + 1] * 0.7, scene.rgba[i + 2] * 0.7];
  });
  const r = size * 0.19;
  const shape = roundedRect(0, 0, size, size, r);
  c.mask((x, y) => shape.at(x, y));
  draw(c, { box: [0, 0, size, size], at: (x, y) => shape.at(x, y) * (1 - roundedRect(size * 0.012, size * 0.012, size * 0.988, size * 0.988, r * 0.95).at(x, y)) }, grey(1), 0.16);
  return c;
}

function pill(c, text, right, top, scale, fill, ink) {
  const w = textWidth(glyphs, text, scale) + scale * 6;
  const h = scale * 11;
  draw(c, roundedRect(right - w, top, right, top + h, h / 2), fill);
  drawText(c, glyphs, text, right - w + scale * 3, top + scale * 2, scale, ink);
}

function instanceIcon(kind, edition, mark = false) {
  const size = 512;
  const c = tile(size, kind, { light: edition === 'light' });
  const background = grey(0.06);
  draw(c, disc(size / 2, size * 0.43, size * 0.27), grey(0.02), 0.55);
  emblem(c, kind, size / 2, size * 0.43, size * 0.42, grey(0.88), background);
  if (mark) {
    draw(c, disc(size * 0.76, size * 0.22, size * 0.11), grey(0.9));
    feather(c, size * 0.76, size * 0.22, size * 0.17, grey(0.08), grey(0.9));
  }
  const label = KIND_LABEL[kind];
  const scale = 7;
  drawText(c, glyphs, label, (size - textWidth(glyphs, label, scale)) / 2, size * 0.76, scale, grey(0.92));
  if (edition === 'light') pill(c, 'LIGHT', size * 0.9, size * 0.08, 4, grey(0.9), grey(0.06));
  return c;
}

function favicon(size) {
  const c = new Canvas(size, size, [0, 0, 0, 0]);
  draw(c, roundedRect(0, 0, size, size, size * 0.22), grey(0.05));
  draw(c, ring(size / 2, size / 2, size * 0.36, Math.max(1, size * 0.05)), grey(0.8));
  feather(c, size / 2, size / 2, size * 0.62, grey(0.93), grey(0.05));
  return c;
}

const SECTIONS = {
  aventura: 'sword', comunidad: 'people', cosmeticos: 'star', kits: 'chest', llaves: 'key', protecciones: 'shield',
  rangos: 'crown', 'rangos-mensuales': 'calendar', pase: 'ticket', comodidades: 'house', regalos: 'gift',
};
export const STORE_SECTIONS = {
  rpg: ['aventura', 'comunidad', 'cosmeticos', 'kits', 'llaves', 'protecciones', 'rangos', 'rangos-mensuales'],
  cobble: ['comunidad', 'cosmeticos', 'kits', 'llaves', 'pase', 'protecciones', 'rangos', 'rangos-mensuales'],
  vanilla: ['comodidades', 'cosmeticos', 'pase', 'rangos', 'rangos-mensuales', 'regalos'],
};

function sectionPicture(kind, section) {
  const c = landscape(640, 320, kind, { featherMoon: false, moon: [0.82, 0.22] });
  draw(c, disc(200, 150, 92), grey(0.02), 0.6);
  pictogram(c, SECTIONS[section], 200, 150, 150, grey(0.9), grey(0.05));
  const label = section.toUpperCase().replace('-', ' ');
  const scale = textWidth(glyphs, label, 5) > 300 ? 4 : 5;
  drawText(c, glyphs, label, 320, 130, scale, grey(0.93));
  drawText(c, glyphs, KIND_LABEL[kind], 320, 130 + scale * 12, 3, grey(0.6));
  return c;
}

function itemPicture(item) {
  const kind = KINDS.find((k) => item.id.startsWith(`${k}-`)) ?? 'quillon';
  const c = tile(256, kind);
  draw(c, disc(128, 104, 70), grey(0.02), 0.55);
  pictogram(c, item.icon, 128, 104, 110, grey(0.9), grey(0.06));
  const scale = textWidth(glyphs, item.label, 3) > 220 ? 2 : 3;
  drawText(c, glyphs, item.label, (256 - textWidth(glyphs, item.label, scale)) / 2, 196, scale, grey(0.92));
  return c;
}

export function storeItems() {
  return JSON.parse(readFileSync(join(here, 'store-items.json'), 'utf8')).items;
}

// Every picture: where it goes below the generated folder ("public/" = served under that path as it is,
// "art/" = imported by the interface, named by the build) and how it is drawn.
export function artCatalogue() {
  const list = [];
  const add = (path, make, extra = {}) => list.push({ path, make, ...extra });
  for (const kind of ['rpg', 'cobble', 'vanilla']) {
    for (const edition of ['completa', 'light']) {
      add(`public/icons/${kind}-${edition}-512.webp`, () => instanceIcon(kind, edition === 'light' ? 'light' : 'full'));
    }
  }
  for (const kind of ['rpg', 'cobble']) {
    add(`public/icons/${kind}-quillon-icono-512.webp`, () => instanceIcon(kind, 'full', true));
    add(`public/icons/${kind}-quillon-icono-512.png`, () => instanceIcon(kind, 'full', true));
  }
  // Key art, with smaller copies for the library cards (at most 480 px wide, twice that on dense screens),
  // so a card does not decode a 1880 x 1128 picture to show it in a strip of 116 px.
  const keyArt = (name, make) => {
    add(`art/${name}.webp`, make);
    for (const width of CARD_ART_WIDTHS) {
      add(`art/${name}-${width}.webp`, null, { scaleOf: `art/${name}.webp`, width, height: Math.round((width * 1128) / 1880) });
    }
  };
  keyArt('quillon', () => landscape(1880, 1128, 'quillon'));
  add('art/quillon-acceso-960.webp', () => landscape(960, 1200, 'quillon', { moon: [0.5, 0.3], seed: 5 }));
  for (const kind of KINDS) {
    const name = kind === 'quillon' ? 'cabecera-quillon-1200' : `cabecera-${kind}-quillon-1200`;
    const lines = kind === 'quillon' ? [['QUILLON', 1, 0.93]] : [['QUILLON', 0.5, 0.7], [KIND_LABEL[kind], 1, 0.93]];
    add(`art/${name}.webp`, () => titled(landscape(1200, 400, kind, { moon: [0.8, 0.3] }), lines, 6));
  }
  add('public/assets/img/cabecera-quillon-1200.webp', () => titled(landscape(1200, 400, 'quillon', { moon: [0.8, 0.3] }), [['QUILLON', 1, 0.93]], 6));
  for (const kind of ['rpg', 'cobble', 'vanilla']) keyArt(`${kind}-quillon`, () => landscape(1880, 1128, kind));
  for (const kind of ['rpg', 'vanilla']) keyArt(`${kind}-quillon-light`, () => landscape(1880, 1128, kind, { light: true }));
  add('public/assets/img/launcher/launcher-inicio.webp', () => landscape(1280, 720, 'quillon', { seed: 3 }));
  add('public/assets/img/launcher/launcher-login.webp', () => landscape(1280, 720, 'quillon', { seed: 9, moon: [0.3, 0.3] }));
  add('public/assets/img/launcher/launcher-rpg.webp', () => landscape(1280, 720, 'rpg', { seed: 29 }));
  add('public/assets/img/launcher/launcher-cobble.webp', () => landscape(1280, 720, 'cobble', { seed: 31 }));
  for (const kind of ['rpg', 'cobble']) {
    for (const [w, h] of [[640, 240], [1200, 450]]) {
      add(`public/assets/img/modpacks/${kind}-quillon-banner-${w}.webp`, () =>
        titled(landscape(w, h, kind, { moon: [0.82, 0.3] }), [['QUILLON', 0.5, 0.7], [KIND_LABEL[kind], 1, 0.93]], Math.round(w / 200)),
      );
    }
  }
  for (const [kind, sections] of Object.entries(STORE_SECTIONS)) {
    for (const section of sections) add(`public/assets/img/tienda/secciones/${kind}-seccion-${section}.webp`, () => sectionPicture(kind, section));
  }
  const items = storeItems();
  for (const item of items) {
    if (item.sharesPictureWith) add(`public/assets/tienda/${item.id}.png`, null, { copyOf: `public/assets/tienda/${item.sharesPictureWith}.png` });
    else add(`public/assets/tienda/${item.id}.png`, () => itemPicture(item));
  }
  add('public/favicon.png', () => favicon(64));
  for (const size of [16, 32, 48]) add(`ico/favicon-${size}.png`, () => favicon(size));
  return list;
}

export { favicon };
