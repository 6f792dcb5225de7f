// The launcher's pixel face as built by ui/scripts/pixel-font.mjs: coverage, metrics, outlines, checksums
// and the WOFF wrapper, read back byte by byte.
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { PIXEL, buildTrueType, glyphRectangles, readGlyphDrawings, toWoff } from '../../scripts/pixel-font.mjs';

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

  it('wraps as WOFF with the same tables', () => {
    const woff = toWoff(font);
    expect(woff.toString('latin1', 0, 4)).toBe('wOFF');
    expect(woff.readUInt32BE(8)).toBe(woff.length);
    const count = woff.readUInt16BE(12);
    expect(count).toBe(sfnt.size);
    for (let i = 0; i < count; i += 1) {
      const at = 44 + i * 20;
      const tag = woff.toString('latin1', at, at + 4);
      const offset = woff.readUInt32BE(at + 4);
      const stored = woff.readUInt32BE(at + 8);
      const original = woff.readUInt32BE(at + 12);
      const packed = woff.subarray(offset, offset + stored);
      const body = stored < original ? inflateSync(packed) : packed;
      expect(body.equals(sfnt.get(tag)), tag).toBe(true);
    }
  });
});
