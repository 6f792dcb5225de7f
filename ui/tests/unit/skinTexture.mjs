// A generated 64 x 64 skin texture and a PNG reader, for the tests of the account avatar's face.
import { inflateSync } from 'node:zlib';
import { encodePng } from '../../scripts/raster.mjs';

// The face cell (8,8) red with its last texel (15,15) transparent, the texels around it green, the hat cell
// (40,8) transparent except one blue texel at (41,9), the rest grey.
export function skinPng() {
  return encodePng(64, 64, (x, y) => {
    if (x >= 8 && x < 16 && y >= 8 && y < 16) return x === 15 && y === 15 ? [0, 0, 0, 0] : [1, 0, 0, 1];
    if (x >= 40 && x < 48 && y >= 8 && y < 16) return x === 41 && y === 9 ? [0, 0, 1, 1] : [0, 0, 0, 0];
    if (x < 24 && y < 24) return [0, 1, 0, 1];
    return [0.5, 0.5, 0.5, 1];
  });
}

// Reads an 8-bit RGB or RGBA PNG, every row filter included (the art scripts' and Chromium's screenshots).
export function decodePng(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 4;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0) throw new Error('only 8-bit RGB or RGBA without interlacing');
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i += 1) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + i] = (x + predicted) & 0xff;
    }
  }
  const at = (x, y) => {
    const start = y * stride + x * channels;
    return [pixels[start], pixels[start + 1], pixels[start + 2], channels === 4 ? pixels[start + 3] : 255];
  };
  return { width, height, at };
}

// A 64 x 64 skin in the standard layout with one colour per part (head, body, arms, legs, each [r, g, b]
// in 0..1) and every outer layer transparent, so that a drawn model shows which texture it wears.
export function partsSkinPng({ head, body, arms, legs }) {
  const inside = (x, y, [left, top, width, height]) => x >= left && x < left + width && y >= top && y < top + height;
  const parts = [
    [head, [0, 0, 32, 16]],
    [legs, [0, 16, 16, 16]],
    [body, [16, 16, 24, 16]],
    [arms, [40, 16, 16, 16]],
    [legs, [16, 48, 16, 16]],
    [arms, [32, 48, 16, 16]],
  ];
  return encodePng(64, 64, (x, y) => {
    for (const [colour, area] of parts) if (inside(x, y, area)) return [...colour, 1];
    return [0, 0, 0, 0];
  });
}
