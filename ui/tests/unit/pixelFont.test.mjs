// The launcher's pixel face as built by ui/scripts/pixel-font.mjs: coverage, metrics, outlines, checksums
// and the WOFF2 wrapper, read back byte by byte.
import { brotliDecompressSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { PIXEL, buildTrueType, glyphRectangles, readGlyphDrawings, toWoff2, uintBase128 } from '../../scripts/pixel-font.mjs';

function tables(sfnt) {
  const out = new Map();
  const count = sfnt.readUInt16BE(4);
  for (let i = 0; i < count; i += 1) {
    const at = 12 + i * 16;
    const offset = sfnt.readUInt32BE(at + 8);
    out.set(sfnt.toString('latin1', at, at + 4), sfnt.subarray(offset, offset + sfnt.readUInt32BE(at + 12)));
  }
  return out;
}

function checksum(bytes) {
  const padded = Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4)]);
  let sum = 0;
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
  return sum;
}

// Glyph id of a code point through the format 4 subtable.
function glyphOf(cmap, code) {
  const sub = cmap.readUInt32BE(8);
  const segments = cmap.readUInt16BE(sub + 6) / 2;
  const ends = sub + 14;
  const starts = ends + segments * 2 + 2;
  const deltas = starts + segments * 2;
  for (let i = 0; i < segments; i += 1) {
    if (code <= cmap.readUInt16BE(ends + i * 2)) {
      if (code < cmap.readUInt16BE(starts + i * 2)) return 0;
      return (code + cmap.readUInt16BE(deltas + i * 2)) & 0xffff;
    }
  }
  return 0;
}

describe('pixel face', () => {
  const drawings = readGlyphDrawings();
  const font = buildTrueType(drawings);
  const sfnt = tables(font);

  it('covers ASCII and the Spanish letters and marks', () => {
    const wanted = [...Array.from({ length: 94 }, (_, i) => String.fromCharCode(33 + i)), ...'áéíóúñüÁÉÍÓÚÑÜ¿¡'];
    expect(wanted.filter((char) => !drawings.has(char))).toEqual([]);
  });

  it('maps every drawn character to a glyph whose advance is its width plus one grid pixel', () => {
    const hmtx = sfnt.get('hmtx');
    for (const [char, drawing] of drawings) {
      const id = glyphOf(sfnt.get('cmap'), char.codePointAt(0));
      expect(id, char).toBeGreaterThan(0);
      expect(hmtx.readUInt16BE(id * 4), char).toBe((drawing.width + 1) * PIXEL);
    }
    expect(glyphOf(sfnt.get('cmap'), 0x4e00)).toBe(0);
  });

  it('draws each set pixel exactly once', () => {
    for (const [char, drawing] of drawings) {
      const covered = new Map();
      for (const r of glyphRectangles(drawing)) {
        for (let row = r.row0; row < r.row1; row += 1) for (let x = r.x0; x < r.x1; x += 1) covered.set(`${x},${row}`, (covered.get(`${x},${row}`) ?? 0) + 1);
      }
      const set = drawing.rows.flatMap((row, r) => row.flatMap((on, x) => (on ? [`${x},${drawing.top + r}`] : [])));
      expect([...covered.keys()].sort(), char).toEqual(set.sort());
      expect([...covered.values()].every((n) => n === 1), char).toBe(true);
    }
  });

  it('accented letters keep the letter and put the mark above it with a clear row between', () => {
    const a = drawings.get('a');
    const acute = drawings.get('á');
    expect(acute.top).toBe(-1);
    expect(acute.rows.slice(3)).toEqual(a.rows.slice(2));
    expect(acute.rows[2].some(Boolean)).toBe(false); // the clear row (grid row 1)
    const capital = drawings.get('Ñ');
    expect(capital.top).toBe(-3);
    expect(capital.rows.slice(3)).toEqual(drawings.get('N').rows);
  });

  it('has consistent table checksums and a whole-font adjustment', () => {
    const count = font.readUInt16BE(4);
    for (let i = 0; i < count; i += 1) {
      const at = 12 + i * 16;
      const tag = font.toString('latin1', at, at + 4);
      const body = sfnt.get(tag);
      const stored = font.readUInt32BE(at + 4);
      const expected = tag === 'head' ? checksum(Buffer.concat([body.subarray(0, 8), Buffer.alloc(4), body.subarray(12)])) : checksum(body);
      expect(stored, tag).toBe(expected);
    }
    expect(checksum(font)).toBe(0xb1b0afba);
  });

  it('wraps as WOFF2: one Brotli stream that gives back every table, glyf and loca untransformed', () => {
    const woff2 = toWoff2(font);
    const read = readWoff2(woff2);
    expect(read.flavor).toBe(0x00010000);
    expect(read.length).toBe(woff2.length);
    expect(woff2.length % 4).toBe(0);
    expect(read.tables.map((t) => t.tag).sort()).toEqual([...sfnt.keys()].sort());
    const padded = [...sfnt.values()].reduce((s, body) => s + Math.ceil(body.length / 4) * 4, 0);
    expect(read.totalSfntSize).toBe(12 + 16 * sfnt.size + padded);
    const glyf = read.tables.findIndex((t) => t.tag === 'glyf');
    expect(read.tables[glyf + 1].tag).toBe('loca');
    for (const table of read.tables) {
      expect(table.version, table.tag).toBe(table.tag === 'glyf' || table.tag === 'loca' ? 3 : 0);
      expect(table.body.equals(sfnt.get(table.tag)), table.tag).toBe(true);
    }
    // The stream ends where the file's padding starts.
    expect(woff2.length - read.streamEnd).toBeLessThan(4);
    expect(woff2.subarray(read.streamEnd).every((b) => b === 0)).toBe(true);
    expect(woff2.length).toBeLessThan(font.length / 4);
  });

  it.each([
    ['zero', 0, [0x00]],
    ['largest single byte', 127, [0x7f]],
    ['smallest two bytes', 128, [0x81, 0x00]],
    ['a table length', 18180, [0x81, 0x8e, 0x04]],
    ['largest 32-bit value', 0xffffffff, [0x8f, 0xff, 0xff, 0xff, 0x7f]],
  ])('writes UIntBase128 lengths: %s', (_name, value, bytes) => {
    expect(uintBase128(value)).toEqual(bytes);
    expect(readBase128(Buffer.from(bytes), 0)).toEqual({ value, next: bytes.length });
  });

  it('refuses a length that UIntBase128 cannot carry', () => {
    expect(() => uintBase128(2 ** 32)).toThrow(RangeError);
    expect(() => uintBase128(-1)).toThrow(RangeError);
  });
});

// The indices under which the WOFF2 table directory names the tables this face has.
const KNOWN_TAGS = { cmap: 0, head: 1, hhea: 2, hmtx: 3, maxp: 4, name: 5, 'OS/2': 6, post: 7, glyf: 10, loca: 11 };

function readBase128(bytes, at) {
  let value = 0;
  for (let i = 0; i < 5; i += 1) {
    const b = bytes[at + i];
    if (i === 0 && b === 0x80) throw new Error('UIntBase128 with a leading zero');
    value = value * 128 + (b & 0x7f);
    if (value > 0xffffffff) throw new Error('UIntBase128 past 32 bits');
    if (!(b & 0x80)) return { value, next: at + i + 1 };
  }
  throw new Error('UIntBase128 longer than five bytes');
}

// A decoder of the WOFF2 container as far as this face needs: the 48-byte header, the table directory and
// the tables cut back out of the decompressed stream (a transformed table would carry a second length,
// which this face never has).
function readWoff2(bytes) {
  expect(bytes.toString('latin1', 0, 4)).toBe('wOF2');
  const count = bytes.readUInt16BE(12);
  expect(bytes.readUInt16BE(14)).toBe(0);
  for (let at = 28; at < 48; at += 4) expect(bytes.readUInt32BE(at)).toBe(0); // no metadata, no private data
  const byIndex = Object.fromEntries(Object.entries(KNOWN_TAGS).map(([tag, index]) => [index, tag]));
  let at = 48;
  const directory = [];
  for (let i = 0; i < count; i += 1) {
    const flags = bytes[at];
    at += 1;
    let tag = byIndex[flags & 63];
    if ((flags & 63) === 63) {
      tag = bytes.toString('latin1', at, at + 4);
      at += 4;
    }
    expect(tag, `directory entry ${i}`).toBeDefined();
    const { value, next } = readBase128(bytes, at);
    at = next;
    directory.push({ tag, version: flags >> 6, length: value });
  }
  const compressed = bytes.readUInt32BE(20);
  const stream = brotliDecompressSync(bytes.subarray(at, at + compressed));
  let offset = 0;
  const tables = directory.map((entry) => {
    const body = stream.subarray(offset, offset + entry.length);
    offset += entry.length;
    return { ...entry, body };
  });
  expect(offset).toBe(stream.length);
  return {
    flavor: bytes.readUInt32BE(4),
    length: bytes.readUInt32BE(8),
    totalSfntSize: bytes.readUInt32BE(16),
    streamEnd: at + compressed,
    tables,
  };
}
