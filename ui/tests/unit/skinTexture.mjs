// A generated 64 x 64 skin texture and a reader for the PNGs the art scripts write (8-bit RGBA, rows
// unfiltered), for the tests of the account avatar's face.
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

export function decodePng(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4 + 1;
  for (let y = 0; y < height; y += 1) if (raw[y * stride] !== 0) throw new Error(`row ${y} is filtered`);
  const at = (x, y) => {
    const start = y * stride + 1 + x * 4;
    return [raw[start], raw[start + 1], raw[start + 2], raw[start + 3]];
  };
  return { width, height, at };
}
