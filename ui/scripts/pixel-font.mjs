// Builds the launcher's pixel display face (the name tags over the skin previews) from the grid drawings in
// pixel-glyphs.txt: a TrueType font whose glyphs are the set pixels as squares, wrapped as WOFF2.
// Only Node's standard library is used.
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export const PIXEL = 100; // font units per grid pixel
export const UNITS_PER_EM = 1000;
export const CAP_ROWS = 7;
const ASCENT = 1000; // room for accents over capitals
const DESCENT = 200; // two rows of descenders
const FAMILY = 'Quillon Pixel';
const POSTSCRIPT = 'QuillonPixel-Regular';

// Reads the drawings: a map from character to rows of booleans (row 0 = top of the capitals; rows may start
// above it, at negative indices, for accents: `top` is the first row's index).
export function readGlyphDrawings(path = join(here, 'pixel-glyphs.txt')) {
  const blocks = readFileSync(path, 'utf8').replace(/\r/g, '').split(/\n\s*\n/);
  const glyphs = new Map();
  for (const block of blocks) {
    const lines = block.split('\n').filter((line) => line.length > 0);
    if (lines.length < 2) continue;
    const [label, ...rows] = lines;
    if ([...label].length !== 1) continue; // comments
    const width = Math.max(...rows.map((row) => row.length));
    if (rows.some((row) => !/^[#.]+$/.test(row))) throw new Error(`glyph ${label}: rows use only '#' and '.'`);
    glyphs.set(label, { top: 0, width, rows: rows.map((row) => [...row.padEnd(width, '.')].map((c) => c === '#')) });
  }
  for (const [char, composed] of composedGlyphs(glyphs)) glyphs.set(char, composed);
  return glyphs;
}

const MARKS = {
  acute: ['..#', '.#.'],
  grave: ['#..', '.#.'],
  circumflex: ['.#.', '#.#'],
  diaeresis: ['#.#'],
  tilde: ['.##.#', '#.##.'],
};

const COMPOSED = [
  ['á', 'a', 'acute'], ['é', 'e', 'acute'], ['í', 'i', 'acute'], ['ó', 'o', 'acute'], ['ú', 'u', 'acute'],
  ['ñ', 'n', 'tilde'], ['ü', 'u', 'diaeresis'], ['à', 'a', 'grave'], ['è', 'e', 'grave'], ['ù', 'u', 'grave'],
  ['â', 'a', 'circumflex'], ['ê', 'e', 'circumflex'], ['î', 'i', 'circumflex'], ['ô', 'o', 'circumflex'],
  ['û', 'u', 'circumflex'], ['ë', 'e', 'diaeresis'], ['ï', 'i', 'diaeresis'],
  ['Á', 'A', 'acute'], ['É', 'E', 'acute'], ['Í', 'I', 'acute'], ['Ó', 'O', 'acute'], ['Ú', 'U', 'acute'],
  ['Ñ', 'N', 'tilde'], ['Ü', 'U', 'diaeresis'], ['À', 'A', 'grave'], ['È', 'E', 'grave'], ['Ê', 'E', 'circumflex'],
];

// A letter with a mark above it: marks sit over the x-height of small letters (the dot of i and j is
// dropped) and above the capitals, one clear row between mark and letter.
function composedGlyphs(glyphs) {
  const out = new Map();
  for (const [char, baseChar, markName] of COMPOSED) {
    const base = glyphs.get(baseChar);
    if (!base) continue;
    const mark = MARKS[markName].map((row) => [...row].map((c) => c === '#'));
    const small = baseChar === baseChar.toLowerCase();
    const markWidth = mark[0].length;
    const width = Math.max(base.width, markWidth);
    const markBottom = small ? 0 : -2; // the row index of the mark's last row
    const top = markBottom - mark.length + 1;
    const bottomRow = base.rows.length - 1;
    const rows = [];
    for (let r = top; r <= bottomRow; r += 1) rows.push(new Array(width).fill(false));
    const baseOffset = Math.floor((width - base.width) / 2);
    base.rows.forEach((row, r) => {
      if (small && r < 2) return; // the dot of i
      row.forEach((on, c) => {
        if (on) rows[r - top][c + baseOffset] = true;
      });
    });
    const markOffset = Math.floor((width - markWidth) / 2);
    mark.forEach((row, i) => {
      row.forEach((on, c) => {
        if (on) rows[markBottom - mark.length + 1 + i - top][c + markOffset] = true;
      });
    });
    out.set(char, { top, width, rows });
  }
  return out;
}

// The set pixels as rectangles: runs along each row, merged downwards while the run repeats exactly.
export function glyphRectangles(glyph) {
  const runs = [];
  glyph.rows.forEach((row, r) => {
    let c = 0;
    while (c < row.length) {
      if (!row[c]) {
        c += 1;
        continue;
      }
      const start = c;
      while (c < row.length && row[c]) c += 1;
      runs.push({ row: r, x0: start, x1: c });
    }
  });
  const rects = [];
  const used = new Set();
  runs.forEach((run, i) => {
    if (used.has(i)) return;
    let height = 1;
    for (;;) {
      const below = runs.findIndex((o, j) => !used.has(j) && j !== i && o.row === run.row + height && o.x0 === run.x0 && o.x1 === run.x1);
      if (below < 0) break;
      used.add(below);
      height += 1;
    }
    used.add(i);
    rects.push({ x0: run.x0, x1: run.x1, row0: glyph.top + run.row, row1: glyph.top + run.row + height });
  });
  return rects;
}

class Writer {
  constructor() {
    this.bytes = [];
  }
  u8(v) {
    this.bytes.push(v & 0xff);
  }
  u16(v) {
    this.u8(v >> 8);
    this.u8(v);
  }
  i16(v) {
    this.u16(v < 0 ? v + 0x10000 : v);
  }
  u32(v) {
    this.u16(Math.floor(v / 0x10000) & 0xffff);
    this.u16(v & 0xffff);
  }
  tag(t) {
    for (const c of t) this.u8(c.charCodeAt(0));
  }
  raw(buffer) {
    for (const b of buffer) this.u8(b);
  }
  pad4() {
    while (this.bytes.length % 4) this.u8(0);
  }
  buffer() {
    return Buffer.from(this.bytes);
  }
}

function checksum(buffer) {
  let sum = 0;
  const padded = Buffer.concat([buffer, Buffer.alloc((4 - (buffer.length % 4)) % 4)]);
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
  return sum;
}

function glyphOutline(glyph) {
  const rects = glyphRectangles(glyph);
  // Rows grow downwards; font units grow upwards with the baseline under row CAP_ROWS - 1.
  return rects.map(({ x0, x1, row0, row1 }) => {
    const left = x0 * PIXEL;
    const right = x1 * PIXEL;
    const top = (CAP_ROWS - row0) * PIXEL;
    const bottom = (CAP_ROWS - row1) * PIXEL;
    // Clockwise, as TrueType wants outer contours.
    return [
      [left, bottom],
      [left, top],
      [right, top],
      [right, bottom],
    ];
  });
}

function encodeGlyph(contours) {
  const w = new Writer();
  if (contours.length === 0) return w.buffer();
  const points = contours.flat();
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  w.i16(contours.length);
  w.i16(Math.min(...xs));
  w.i16(Math.min(...ys));
  w.i16(Math.max(...xs));
  w.i16(Math.max(...ys));
  let end = -1;
  for (const contour of contours) {
    end += contour.length;
    w.u16(end);
  }
  w.u16(0); // no instructions
  for (let i = 0; i < points.length; i += 1) w.u8(0x01); // on-curve, full-size deltas
  let last = 0;
  for (const x of xs) {
    w.i16(x - last);
    last = x;
  }
  last = 0;
  for (const y of ys) {
    w.i16(y - last);
    last = y;
  }
  w.pad4();
  return w.buffer();
}

function nameTable() {
  const records = [
    [1, FAMILY],
    [2, 'Regular'],
    [3, `${FAMILY} Regular 1.000`],
    [4, `${FAMILY} Regular`],
    [5, 'Version 1.000'],
    [6, POSTSCRIPT],
  ];
  const strings = records.map(([, text]) => Buffer.from(text, 'utf16le').swap16());
  const w = new Writer();
  w.u16(0);
  w.u16(records.length);
  w.u16(6 + records.length * 12);
  let offset = 0;
  records.forEach(([id], i) => {
    w.u16(3);
    w.u16(1);
    w.u16(0x409);
    w.u16(id);
    w.u16(strings[i].length);
    w.u16(offset);
    offset += strings[i].length;
  });
  strings.forEach((s) => w.raw(s));
  return w.buffer();
}

function cmapTable(codes) {
  // Glyph ids follow the sorted code points from id 1 (id 0 is .notdef), so each run of consecutive code
  // points is one segment with a constant delta.
  const segments = [];
  codes.forEach((code, i) => {
    const id = i + 1;
    const last = segments[segments.length - 1];
    if (last && code === last.end + 1) last.end = code;
    else segments.push({ start: code, end: code, delta: (id - code + 0x10000) % 0x10000 });
  });
  segments.push({ start: 0xffff, end: 0xffff, delta: 1 });
  const n = segments.length;
  const searchRange = 2 * 2 ** Math.floor(Math.log2(n));
  const sub = new Writer();
  sub.u16(4);
  sub.u16(16 + n * 8);
  sub.u16(0);
  sub.u16(n * 2);
  sub.u16(searchRange);
  sub.u16(Math.log2(searchRange / 2));
  sub.u16(n * 2 - searchRange);
  segments.forEach((s) => sub.u16(s.end));
  sub.u16(0);
  segments.forEach((s) => sub.u16(s.start));
  segments.forEach((s) => sub.u16(s.delta));
  segments.forEach(() => sub.u16(0));
  const w = new Writer();
  w.u16(0);
  w.u16(1);
  w.u16(3);
  w.u16(1);
  w.u32(12);
  w.raw(sub.buffer());
  return w.buffer();
}

// The TrueType font as bytes.
export function buildTrueType(drawings = readGlyphDrawings()) {
  const chars = [...drawings.keys()].filter((c) => c !== ' ');
  const codes = [...new Set([32, ...chars.map((c) => c.codePointAt(0))])].sort((a, b) => a - b);
  const notdef = [
    [
      [50, 0],
      [50, 700],
      [450, 700],
      [450, 0],
    ],
    [
      [150, 100],
      [350, 100],
      [350, 600],
      [150, 600],
    ],
  ];
  const glyphs = [{ contours: notdef, advance: 500 }];
  for (const code of codes) {
    const drawing = drawings.get(String.fromCodePoint(code));
    if (!drawing) glyphs.push({ contours: [], advance: 4 * PIXEL });
    else glyphs.push({ contours: glyphOutline(drawing), advance: (drawing.width + 1) * PIXEL });
  }
  const encoded = glyphs.map((g) => encodeGlyph(g.contours));
  const glyf = Buffer.concat(encoded);
  const loca = new Writer();
  let offset = 0;
  loca.u32(0);
  for (const e of encoded) {
    offset += e.length;
    loca.u32(offset);
  }
  const all = glyphs.flatMap((g) => g.contours.flat());
  const xMin = Math.min(...all.map((p) => p[0]));
  const yMin = Math.min(...all.map((p) => p[1]));
  const xMax = Math.max(...all.map((p) => p[0]));
  const yMax = Math.max(...all.map((p) => p[1]));
  const lsbs = glyphs.map((g) => (g.contours.length ? Math.min(...g.contours.flat().map((p) => p[0])) : 0));
  const rsbs = glyphs.map((g, i) =>
    g.contours.length ? g.advance - Math.max(...g.contours.flat().map((p) => p[0])) : g.advance - lsbs[i],
  );
  const advanceMax = Math.max(...glyphs.map((g) => g.advance));

  const head = new Writer();
  head.u32(0x00010000);
  head.u32(0x00010000);
  head.u32(0); // checksum adjustment, set below
  head.u32(0x5f0f3cf5);
  head.u16(0x000b);
  head.u16(UNITS_PER_EM);
  for (let i = 0; i < 4; i += 1) head.u32(i % 2 ? 0xe0000000 : 0); // created, modified: fixed for reproducible builds
  head.i16(xMin);
  head.i16(yMin);
  head.i16(xMax);
  head.i16(yMax);
  head.u16(0);
  head.u16(8);
  head.i16(2);
  head.i16(1); // long loca offsets
  head.i16(0);

  const hhea = new Writer();
  hhea.u32(0x00010000);
  hhea.i16(ASCENT);
  hhea.i16(-DESCENT);
  hhea.i16(0);
  hhea.u16(advanceMax);
  hhea.i16(Math.min(...lsbs));
  hhea.i16(Math.min(...rsbs));
  hhea.i16(xMax);
  hhea.i16(1);
  hhea.i16(0);
  hhea.i16(0);
  for (let i = 0; i < 4; i += 1) hhea.i16(0);
  hhea.i16(0);
  hhea.u16(glyphs.length);

  const maxPoints = Math.max(...glyphs.map((g) => g.contours.flat().length));
  const maxContours = Math.max(...glyphs.map((g) => g.contours.length));
  const maxp = new Writer();
  maxp.u32(0x00010000);
  maxp.u16(glyphs.length);
  maxp.u16(maxPoints);
  maxp.u16(maxContours);
  maxp.u16(0);
  maxp.u16(0);
  maxp.u16(2);
  for (let i = 0; i < 8; i += 1) maxp.u16(0);

  const os2 = new Writer();
  os2.u16(4);
  os2.i16(Math.round(glyphs.reduce((s, g) => s + g.advance, 0) / glyphs.length));
  os2.u16(400);
  os2.u16(5);
  os2.u16(0);
  for (const v of [650, 600, 0, 75, 650, 600, 0, 350, 50, 300]) os2.i16(v);
  os2.i16(0);
  for (let i = 0; i < 10; i += 1) os2.u8(0);
  os2.u32(0x00000003); // Basic Latin, Latin-1 Supplement
  os2.u32(0);
  os2.u32(0);
  os2.u32(0);
  os2.tag('QUIL');
  os2.u16(0x0040);
  os2.u16(Math.min(...codes));
  os2.u16(Math.min(0xffff, Math.max(...codes)));
  os2.i16(ASCENT);
  os2.i16(-DESCENT);
  os2.i16(0);
  os2.u16(ASCENT);
  os2.u16(DESCENT);
  os2.u32(1);
  os2.u32(0);
  os2.i16(5 * PIXEL);
  os2.i16(CAP_ROWS * PIXEL);
  os2.u16(0);
  os2.u16(32);
  os2.u16(1);

  const hmtx = new Writer();
  glyphs.forEach((g, i) => {
    hmtx.u16(g.advance);
    hmtx.i16(lsbs[i]);
  });

  const post = new Writer();
  post.u32(0x00030000);
  post.u32(0);
  post.i16(-100);
  post.i16(50);
  for (let i = 0; i < 5; i += 1) post.u32(0);

  const tables = {
    'OS/2': os2.buffer(),
    cmap: cmapTable(codes),
    glyf,
    head: head.buffer(),
    hhea: hhea.buffer(),
    hmtx: hmtx.buffer(),
    loca: loca.buffer(),
    maxp: maxp.buffer(),
    name: nameTable(),
    post: post.buffer(),
  };
  return assembleSfnt(tables);
}

function assembleSfnt(tables) {
  const tags = Object.keys(tables).sort();
  const n = tags.length;
  const searchRange = 2 ** Math.floor(Math.log2(n)) * 16;
  const w = new Writer();
  w.u32(0x00010000);
  w.u16(n);
  w.u16(searchRange);
  w.u16(Math.log2(searchRange / 16));
  w.u16(n * 16 - searchRange);
  let offset = 12 + n * 16;
  const placed = [];
  for (const tag of tags) {
    const data = tables[tag];
    w.tag(tag);
    w.u32(checksum(data));
    w.u32(offset);
    w.u32(data.length);
    placed.push({ offset, data });
    offset += Math.ceil(data.length / 4) * 4;
  }
  for (const { data } of placed) {
    w.raw(data);
    w.pad4();
  }
  const font = w.buffer();
  const headOffset = placed[tags.indexOf('head')].offset;
  font.writeUInt32BE((0xb1b0afba - checksum(font)) >>> 0, headOffset + 8);
  return font;
}

// The tags that a WOFF2 table directory names by their index in this list (flag bits 0-5); any other tag
// takes index 63 and follows the flag byte in full.
const WOFF2_KNOWN_TAGS = [
  'cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep', 'CFF ',
  'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE', 'GDEF', 'GPOS',
  'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc',
  'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar', 'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop',
  'trak', 'Zapf', 'Silf', 'Glat', 'Gloc', 'Feat', 'Sill',
];

// A number as UIntBase128: 7 bits a byte, most significant first, the high bit set on all but the last.
export function uintBase128(value) {
  if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) throw new RangeError(`${value} does not fit in 32 bits`);
  const bytes = [value % 128];
  for (let rest = Math.floor(value / 128); rest > 0; rest = Math.floor(rest / 128)) bytes.unshift(0x80 | rest % 128);
  return bytes;
}

// Wraps a TrueType font as WOFF2: every table untransformed (for glyf and loca that is transform version 3,
// for the others version 0), all of them in one Brotli stream in directory order, loca right after glyf.
export function toWoff2(sfnt) {
  const n = sfnt.readUInt16BE(4);
  const entries = [];
  for (let i = 0; i < n; i += 1) {
    const at = 12 + i * 16;
    const offset = sfnt.readUInt32BE(at + 8);
    const length = sfnt.readUInt32BE(at + 12);
    entries.push({ tag: sfnt.toString('latin1', at, at + 4), data: sfnt.subarray(offset, offset + length) });
  }
  const loca = entries.findIndex((e) => e.tag === 'loca');
  if (loca >= 0) {
    const [moved] = entries.splice(loca, 1);
    const glyf = entries.findIndex((e) => e.tag === 'glyf');
    if (glyf < 0) throw new Error('a loca table without a glyf table');
    entries.splice(glyf + 1, 0, moved);
  }
  const directory = [];
  for (const { tag, data } of entries) {
    const known = WOFF2_KNOWN_TAGS.indexOf(tag);
    const version = tag === 'glyf' || tag === 'loca' ? 3 : 0;
    directory.push((version << 6) | (known < 0 ? 63 : known));
    if (known < 0) for (const c of tag) directory.push(c.charCodeAt(0));
    directory.push(...uintBase128(data.length));
  }
  const stream = Buffer.concat(entries.map((e) => e.data));
  const packed = brotliCompressSync(stream, {
    params: {
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_FONT,
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: stream.length,
    },
  });
  const totalSfntSize = 12 + n * 16 + entries.reduce((s, e) => s + Math.ceil(e.data.length / 4) * 4, 0);
  const length = Math.ceil((48 + directory.length + packed.length) / 4) * 4;
  const w = new Writer();
  w.tag('wOF2');
  w.u32(sfnt.readUInt32BE(0));
  w.u32(length);
  w.u16(n);
  w.u16(0);
  w.u32(totalSfntSize);
  w.u32(packed.length);
  w.u16(1);
  w.u16(0);
  for (let i = 0; i < 5; i += 1) w.u32(0); // no metadata, no private data
  w.raw(directory);
  w.raw(packed);
  w.pad4();
  return w.buffer();
}
