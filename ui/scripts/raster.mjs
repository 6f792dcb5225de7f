// A small software canvas for the launcher's generated artwork: grey or RGB pixels with alpha, shapes with
// smooth edges from distance functions, seeded noise, text in the launcher's pixel face, and a PNG encoder.
// Only Node's standard library is used.
import { deflateSync } from 'node:zlib';

// ---- seeded randomness and noise ----

export function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 0x100000000;
  };
}

function hash2(x, y, seed) {
  let h = (Math.imul(x, 374761393) + Math.imul(y, 668265263) + Math.imul(seed, 2246822519)) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 0x100000000;
}

const smooth = (t) => t * t * (3 - 2 * t);

export function valueNoise2(x, y, seed) {
  const xi = Math.floor(x);
  const yi = Math.floor(y);
  const tx = smooth(x - xi);
  const ty = smooth(y - yi);
  const a = hash2(xi, yi, seed);
  const b = hash2(xi + 1, yi, seed);
  const c = hash2(xi, yi + 1, seed);
  const d = hash2(xi + 1, yi + 1, seed);
  return a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty;
}

export function fbm(x, y, seed, octaves = 4) {
  let sum = 0;
  let amp = 0.5;
  let f = 1;
  for (let i = 0; i < octaves; i += 1) {
    sum += amp * valueNoise2(x * f, y * f, seed + i * 101);
    f *= 2;
    amp *= 0.5;
  }
  return sum / (1 - 0.5 ** octaves);
}

export const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

// ---- the canvas ----

export class Canvas {
  constructor(width, height, background = [0, 0, 0, 1]) {
    this.width = width;
    this.height = height;
    this.rgba = new Float32Array(width * height * 4);
    for (let i = 0; i < width * height; i += 1) this.rgba.set(background, i * 4);
  }

  // Paints `colour` ([r, g, b] 0..1) where coverage(x, y) > 0 over the box, with `opacity`.
  paint(box, coverage, colour, opacity = 1) {
    const x0 = Math.max(0, Math.floor(box[0]));
    const y0 = Math.max(0, Math.floor(box[1]));
    const x1 = Math.min(this.width, Math.ceil(box[2]));
    const y1 = Math.min(this.height, Math.ceil(box[3]));
    const paintColour = typeof colour === 'function' ? colour : () => colour;
    for (let y = y0; y < y1; y += 1) {
      for (let x = x0; x < x1; x += 1) {
        const a = coverage(x + 0.5, y + 0.5) * opacity;
        if (a <= 0) continue;
        const c = paintColour(x + 0.5, y + 0.5);
        const i = (y * this.width + x) * 4;
        const da = this.rgba[i + 3];
        const outA = a + da * (1 - a);
        for (let k = 0; k < 3; k += 1) {
          this.rgba[i + k] = outA > 0 ? (c[k] * a + this.rgba[i + k] * da * (1 - a)) / outA : 0;
        }
        this.rgba[i + 3] = outA;
      }
    }
  }

  fill(colourAt) {
    this.paint([0, 0, this.width, this.height], () => 1, colourAt);
  }

  // Multiplies the alpha by mask(x, y) (transparent corners of icons).
  mask(maskAt) {
    for (let y = 0; y < this.height; y += 1) {
      for (let x = 0; x < this.width; x += 1) this.rgba[(y * this.width + x) * 4 + 3] *= clamp01(maskAt(x + 0.5, y + 0.5));
    }
  }

  // Adds signed grey noise (film grain), scaled by `amount`.
  grain(amount, seed) {
    for (let y = 0; y < this.height; y += 1) {
      for (let x = 0; x < this.width; x += 1) {
        const n = (hash2(x, y, seed) - 0.5) * amount;
        const i = (y * this.width + x) * 4;
        for (let k = 0; k < 3; k += 1) this.rgba[i + k] = clamp01(this.rgba[i + k] + n);
      }
    }
  }

  vignette(strength) {
    const cx = this.width / 2;
    const cy = this.height / 2;
    const r = Math.hypot(cx, cy);
    for (let y = 0; y < this.height; y += 1) {
      for (let x = 0; x < this.width; x += 1) {
        const d = Math.hypot(x - cx, y - cy) / r;
        const f = 1 - strength * smooth(clamp01((d - 0.35) / 0.65));
        const i = (y * this.width + x) * 4;
        for (let k = 0; k < 3; k += 1) this.rgba[i + k] *= f;
      }
    }
  }

  // A scaled copy (box filter when shrinking, nearest when growing).
  scaled(width, height) {
    const out = new Canvas(width, height, [0, 0, 0, 0]);
    const sx = this.width / width;
    const sy = this.height / height;
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const ax = Math.floor(x * sx);
        const ay = Math.floor(y * sy);
        const bx = Math.max(ax + 1, Math.floor((x + 1) * sx));
        const by = Math.max(ay + 1, Math.floor((y + 1) * sy));
        const acc = [0, 0, 0, 0];
        let n = 0;
        for (let yy = ay; yy < by; yy += 1) {
          for (let xx = ax; xx < bx; xx += 1) {
            const i = (yy * this.width + xx) * 4;
            const a = this.rgba[i + 3];
            acc[0] += this.rgba[i] * a;
            acc[1] += this.rgba[i + 1] * a;
            acc[2] += this.rgba[i + 2] * a;
            acc[3] += a;
            n += 1;
          }
        }
        const o = (y * width + x) * 4;
        out.rgba[o + 3] = acc[3] / n;
        for (let k = 0; k < 3; k += 1) out.rgba[o + k] = acc[3] > 0 ? acc[k] / acc[3] : 0;
      }
    }
    return out;
  }

  toPng() {
    return encodePng(this.width, this.height, (x, y) => {
      const i = (y * this.width + x) * 4;
      return [this.rgba[i], this.rgba[i + 1], this.rgba[i + 2], this.rgba[i + 3]];
    });
  }
}

// ---- shapes: coverage functions with a one-pixel smooth edge ----

const edge = (signedDistance) => clamp01(0.5 - signedDistance);

export function disc(cx, cy, r) {
  return { box: [cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1], at: (x, y) => edge(Math.hypot(x - cx, y - cy) - r) };
}

export function ring(cx, cy, r, width) {
  return {
    box: [cx - r - width, cy - r - width, cx + r + width, cy + r + width],
    at: (x, y) => edge(Math.abs(Math.hypot(x - cx, y - cy) - r) - width / 2),
  };
}

export function roundedRect(x0, y0, x1, y1, radius) {
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const hx = (x1 - x0) / 2 - radius;
  const hy = (y1 - y0) / 2 - radius;
  return {
    box: [x0 - 1, y0 - 1, x1 + 1, y1 + 1],
    at: (x, y) => {
      const qx = Math.abs(x - cx) - hx;
      const qy = Math.abs(y - cy) - hy;
      const d = Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
      return edge(d);
    },
  };
}

export function polygon(points) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return {
    box: [Math.min(...xs) - 1, Math.min(...ys) - 1, Math.max(...xs) + 1, Math.max(...ys) + 1],
    at: (x, y) => {
      let inside = false;
      let best = Infinity;
      for (let i = 0, j = points.length - 1; i < points.length; j = i, i += 1) {
        const [xi, yi] = points[i];
        const [xj, yj] = points[j];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
        const ex = xj - xi;
        const ey = yj - yi;
        const t = clamp01(((x - xi) * ex + (y - yi) * ey) / (ex * ex + ey * ey || 1));
        best = Math.min(best, Math.hypot(x - xi - t * ex, y - yi - t * ey));
      }
      return edge(inside ? -best : best);
    },
  };
}

export function segment(ax, ay, bx, by, width) {
  return {
    box: [Math.min(ax, bx) - width, Math.min(ay, by) - width, Math.max(ax, bx) + width, Math.max(ay, by) + width],
    at: (x, y) => {
      const ex = bx - ax;
      const ey = by - ay;
      const t = clamp01(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey || 1));
      return edge(Math.hypot(x - ax - t * ex, y - ay - t * ey) - width / 2);
    },
  };
}

// The region under a skyline: height(x) gives the top edge in pixels.
export function underCurve(height, x0, x1, bottom) {
  return { box: [x0, 0, x1, bottom], at: (x, y) => edge(height(x) - y) };
}

export function draw(canvas, shape, colour, opacity = 1) {
  canvas.paint(shape.box, shape.at, colour, opacity);
}

// ---- text in the pixel face ----

export function textWidth(glyphs, text, scale) {
  let w = 0;
  for (const ch of text) {
    const g = glyphs.get(ch);
    w += ((g ? g.width : 3) + 1) * scale;
  }
  return Math.max(0, w - scale);
}

// Draws `text` with its capitals' top at y; returns the width drawn.
export function drawText(canvas, glyphs, text, x, y, scale, colour, opacity = 1) {
  let pen = x;
  for (const ch of text) {
    const g = glyphs.get(ch);
    if (!g) {
      pen += 4 * scale;
      continue;
    }
    g.rows.forEach((row, r) =>
      row.forEach((on, c) => {
        if (!on) return;
        const px = pen + c * scale;
        const py = y + (g.top + r) * scale;
        canvas.paint([px, py, px + scale, py + scale], () => 1, colour, opacity);
      }),
    );
    pen += (g.width + 1) * scale;
  }
  return pen - x - scale;
}

// ---- PNG ----

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buffer) {
  let c = 0xffffffff;
  for (const b of buffer) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGBA PNG from pixel(x, y) -> [r, g, b, a] in 0..1.
export function encodePng(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y += 1) {
    raw[o++] = 0;
    for (let x = 0; x < width; x += 1) {
      const p = pixel(x, y);
      for (let k = 0; k < 4; k += 1) raw[o++] = Math.round(clamp01(p[k]) * 255);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
