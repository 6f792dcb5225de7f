// The two player models of the skin preview, written as glTF 2.0 (JSON with the binary data embedded as a
// data address, no images). Everything is built here from the public 64 x 64 skin layout: boxes for the
// body parts, each face mapped onto its rectangle of the skin, and a few key-framed clips.
//
// Units: one skin pixel is 1/16 of a scene unit; the character stands on y = 0, 2 units tall, facing +Z (so
// its right side is at -X). Node tree: Orbit > Body (Head, Right_Arm, Left_Arm, Cape), Right_Leg, Left_Leg.
// Each part node is placed at its joint and holds the inner box "<Part>_2" and the outer layer box (the hat
// 0.5 pixel larger on every side, the other layers 0.25 pixel). The cape is a 10 x 16 x 1 box with the
// material "cape", laid out on the 64 x 32 cape texture; every other mesh uses "Mat".

import { encodePng } from './raster.mjs';

const PIXEL = 1 / 16;
// How far inside its texture rectangle a face is mapped, in texels.
const UV_INSET = 0.02;

// Texture rectangles of a box unwrapped the usual way from its corner (u, v) on the skin: top and bottom in
// the first row, then right, front, left and back side by side. Values in texture pixels.
export function boxFaces([u, v], [w, h, d]) {
  return {
    top: [u + d, v, w, d],
    bottom: [u + d + w, v, w, d],
    right: [u, v + d, d, h],
    front: [u + d, v + d, w, h],
    left: [u + d + w, v + d, d, h],
    back: [u + d + w + d, v + d, w, h],
  };
}

// The boxes of a variant. `joint`: the part node's place in its parent (pixels); `center`: the box centre in
// the part node; `size`: width (x), height (y), depth (z); `uv`: the box's corner on the texture.
export function playerParts(variant) {
  const arm = variant === 'slim' ? 3 : 4;
  const shoulder = 4 + arm / 2;
  return [
    { name: 'Body', parent: 'Orbit', joint: [0, 12, 0], boxes: [
      { name: 'Body_2', center: [0, 6, 0], size: [8, 12, 4], uv: [16, 16] },
      { name: 'Body_Layer', center: [0, 6, 0], size: [8, 12, 4], uv: [16, 32], grow: 0.25 },
    ] },
    { name: 'Head', parent: 'Body', joint: [0, 12, 0], boxes: [
      { name: 'Head_2', center: [0, 4, 0], size: [8, 8, 8], uv: [0, 0] },
      { name: 'Hat_Layer', center: [0, 4, 0], size: [8, 8, 8], uv: [32, 0], grow: 0.5 },
    ] },
    { name: 'Right_Arm', parent: 'Body', joint: [-shoulder, 10, 0], boxes: [
      { name: 'Right_Arm_2', center: [0, -4, 0], size: [arm, 12, 4], uv: [40, 16] },
      { name: 'Right_Arm_Layer', center: [0, -4, 0], size: [arm, 12, 4], uv: [40, 32], grow: 0.25 },
    ] },
    { name: 'Left_Arm', parent: 'Body', joint: [shoulder, 10, 0], boxes: [
      { name: 'Left_Arm_2', center: [0, -4, 0], size: [arm, 12, 4], uv: [32, 48] },
      { name: 'Left_Arm_Layer', center: [0, -4, 0], size: [arm, 12, 4], uv: [48, 48], grow: 0.25 },
    ] },
    { name: 'Cape', parent: 'Body', joint: [0, 12, -2], boxes: [
      { name: 'Cape_2', center: [0, -8, -0.5], size: [10, 16, 1], uv: [0, 0], material: 'cape', texture: [64, 32] },
    ] },
    { name: 'Right_Leg', parent: 'Orbit', joint: [-2, 12, 0], boxes: [
      { name: 'Right_Leg_2', center: [0, -6, 0], size: [4, 12, 4], uv: [0, 16] },
      { name: 'Right_Leg_Layer', center: [0, -6, 0], size: [4, 12, 4], uv: [0, 32], grow: 0.25 },
    ] },
    { name: 'Left_Leg', parent: 'Orbit', joint: [2, 12, 0], boxes: [
      { name: 'Left_Leg_2', center: [0, -6, 0], size: [4, 12, 4], uv: [16, 48] },
      { name: 'Left_Leg_Layer', center: [0, -6, 0], size: [4, 12, 4], uv: [0, 48], grow: 0.25 },
    ] },
  ];
}

// The corners of each face as seen from outside: top-left, top-right, bottom-left, bottom-right, with the
// face's outward normal. (a, b, c) are the half sizes along x, y, z. The right side of the character is at
// -X; the top face has the back at its upper edge, the bottom face the front.
const FACE_CORNERS = {
  top: { normal: [0, 1, 0], corners: (a, b, c) => [[-a, b, -c], [a, b, -c], [-a, b, c], [a, b, c]] },
  bottom: { normal: [0, -1, 0], corners: (a, b, c) => [[-a, -b, c], [a, -b, c], [-a, -b, -c], [a, -b, -c]] },
  right: { normal: [-1, 0, 0], corners: (a, b, c) => [[-a, b, -c], [-a, b, c], [-a, -b, -c], [-a, -b, c]] },
  front: { normal: [0, 0, 1], corners: (a, b, c) => [[-a, b, c], [a, b, c], [-a, -b, c], [a, -b, c]] },
  left: { normal: [1, 0, 0], corners: (a, b, c) => [[a, b, c], [a, b, -c], [a, -b, c], [a, -b, -c]] },
  back: { normal: [0, 0, -1], corners: (a, b, c) => [[a, b, -c], [-a, b, -c], [a, -b, -c], [-a, -b, -c]] },
};
export const FACE_ORDER = Object.keys(FACE_CORNERS);

function boxGeometry(box) {
  const grow = box.grow ?? 0;
  const [w, h, d] = box.size;
  const [a, b, c] = [(w / 2 + grow) * PIXEL, (h / 2 + grow) * PIXEL, (d / 2 + grow) * PIXEL];
  const [texW, texH] = box.texture ?? [64, 64];
  const rects = boxFaces(box.uv, box.size);
  const positions = [];
  const normals = [];
  const uvs = [];
  const indices = [];
  for (const face of FACE_ORDER) {
    const { normal, corners } = FACE_CORNERS[face];
    const [u, v, rw, rh] = rects[face];
    // Drawn a hair inside the rectangle, so that the face's edge never picks up the neighbouring texel.
    const [u0, v0, u1, v1] = [(u + UV_INSET) / texW, (v + UV_INSET) / texH, (u + rw - UV_INSET) / texW, (v + rh - UV_INSET) / texH];
    const base = positions.length / 3;
    corners(a, b, c).forEach((corner, i) => {
      positions.push(...corner);
      normals.push(...normal);
      uvs.push(i % 2 === 0 ? u0 : u1, i < 2 ? v0 : v1);
    });
    // Counter-clockwise seen from outside: top-left, bottom-left, bottom-right and top-left, bottom-right, top-right.
    indices.push(base, base + 2, base + 3, base, base + 3, base + 1);
  }
  return { positions, normals, uvs, indices };
}

// ---- clips ----

const FPS = 30;

function quaternion([x, y, z]) {
  // Rotation about X, then Y, then Z (intrinsic XYZ), the order three.js uses by default.
  const [cx, sx] = [Math.cos(x / 2), Math.sin(x / 2)];
  const [cy, sy] = [Math.cos(y / 2), Math.sin(y / 2)];
  const [cz, sz] = [Math.cos(z / 2), Math.sin(z / 2)];
  return [
    sx * cy * cz + cx * sy * sz,
    cx * sy * cz - sx * cy * sz,
    cx * cy * sz + sx * sy * cz,
    cx * cy * cz - sx * sy * sz,
  ];
}

const wave = (t, period, phase = 0) => Math.sin((2 * Math.PI * t) / period + phase);
// 0 at the ends of [0, length], 1 in the middle, smooth.
const bell = (t, length) => 0.5 - 0.5 * Math.cos((2 * Math.PI * t) / length);

// Each clip: its length and, per node, its rotation (Euler angles in radians) at time t.
export const CLIPS = {
  idle: { length: 3, nodes: {
    Body: (t) => [0.01 * wave(t, 3), 0, 0],
    Head: (t) => [0.035 * wave(t, 3, 0.6), 0.02 * wave(t, 3), 0],
    Right_Arm: (t) => [0.03 * wave(t, 3), 0, -0.045 - 0.03 * wave(t, 3)],
    Left_Arm: (t) => [-0.03 * wave(t, 3), 0, 0.045 + 0.03 * wave(t, 3)],
    Cape: (t) => [0.1 + 0.04 * wave(t, 3, 1), 0, 0],
  } },
  // Looks to one side, then the other.
  idle_sub_1: { length: 3, nodes: {
    Head: (t) => [0.05 * bell(t, 3), 0.55 * wave(t, 3), 0],
    Body: (t) => [0, 0.08 * wave(t, 3), 0],
    Right_Arm: (t) => [0, 0, -0.05],
    Left_Arm: (t) => [0, 0, 0.05],
    Cape: (t) => [0.1 + 0.05 * bell(t, 3), 0, 0],
  } },
  // Raises the right arm and waves.
  idle_sub_2: { length: 3, nodes: {
    Right_Arm: (t) => [0, 0, -bell(t, 3) * (2.5 + 0.3 * wave(t, 0.75))],
    Left_Arm: (t) => [0, 0, 0.05],
    Head: (t) => [-0.06 * bell(t, 3), 0, 0.08 * bell(t, 3)],
    Body: (t) => [0, 0, 0.03 * bell(t, 3)],
    Cape: (t) => [0.1, 0, 0],
  } },
  // Shifts the weight from one leg to the other.
  idle_sub_3: { length: 3, nodes: {
    Body: (t) => [0, 0, 0.06 * wave(t, 3)],
    Head: (t) => [0, 0, -0.05 * wave(t, 3)],
    Right_Leg: (t) => [0, 0, -0.04 * wave(t, 3)],
    Left_Leg: (t) => [0, 0, -0.04 * wave(t, 3)],
    Right_Arm: (t) => [0, 0, -0.05 - 0.04 * wave(t, 3)],
    Left_Arm: (t) => [0, 0, 0.05 - 0.04 * wave(t, 3)],
    Cape: (t) => [0.1 + 0.06 * Math.abs(wave(t, 3)), 0, 0],
  } },
  // A quick swing of the right arm forward and back.
  interact: { length: 25 / FPS, nodes: {
    Right_Arm: (t) => [-1.3 * bell(t, 25 / FPS), 0.25 * bell(t, 25 / FPS), -0.05],
    Body: (t) => [0, -0.2 * bell(t, 25 / FPS), 0],
    Head: (t) => [0.05 * bell(t, 25 / FPS), 0.1 * bell(t, 25 / FPS), 0],
    Cape: (t) => [0.1 + 0.12 * bell(t, 25 / FPS), 0, 0],
  } },
};
// A clip that moves nothing: one key frame holding the rest pose.
export const EMPTY_CLIP = 'rest';

// ---- glTF writer ----

class BufferWriter {
  constructor() {
    this.chunks = [];
    this.length = 0;
    this.bufferViews = [];
    this.accessors = [];
  }

  // Adds one accessor (with its own buffer view) and returns its index.
  add(values, { type, componentType, target, minMax = false }) {
    const array = componentType === 5123 ? Uint16Array.from(values) : Float32Array.from(values);
    const bytes = Buffer.from(array.buffer);
    const padding = (4 - (bytes.length % 4)) % 4;
    const view = { buffer: 0, byteOffset: this.length, byteLength: bytes.length };
    if (target) view.target = target;
    this.chunks.push(bytes, Buffer.alloc(padding));
    this.length += bytes.length + padding;
    this.bufferViews.push(view);
    const width = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 }[type];
    const accessor = { bufferView: this.bufferViews.length - 1, componentType, count: values.length / width, type };
    if (minMax) {
      accessor.min = Array.from({ length: width }, (_, k) => Math.min(...values.filter((_, i) => i % width === k)));
      accessor.max = Array.from({ length: width }, (_, k) => Math.max(...values.filter((_, i) => i % width === k)));
      // Stored as 32-bit floats: the bounds must be the stored values.
      accessor.min = accessor.min.map(Math.fround);
      accessor.max = accessor.max.map(Math.fround);
    }
    this.accessors.push(accessor);
    return this.accessors.length - 1;
  }

  buffer() {
    const data = Buffer.concat(this.chunks);
    return { byteLength: data.length, uri: `data:application/octet-stream;base64,${data.toString('base64')}` };
  }
}

const FLOAT = 5126;
const UNSIGNED_SHORT = 5123;
const ARRAY_BUFFER = 34962;
const ELEMENT_ARRAY_BUFFER = 34963;
const scaled = (point) => point.map((value) => value * PIXEL);

// The glTF document (a plain object) of the "classic" or "slim" player.
export function playerModel(variant) {
  const writer = new BufferWriter();
  const nodes = [{ name: 'Orbit', children: [] }];
  const meshes = [];
  const materials = [
    { name: 'Mat', pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1], metallicFactor: 0, roughnessFactor: 1 } },
    { name: 'cape', pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1], metallicFactor: 0, roughnessFactor: 1 }, doubleSided: true },
  ];
  const nodeIndex = { Orbit: 0 };
  for (const part of playerParts(variant)) {
    const index = nodes.length;
    nodeIndex[part.name] = index;
    nodes.push({ name: part.name, translation: scaled(part.joint), children: [] });
    nodes[nodeIndex[part.parent]].children.push(index);
    for (const box of part.boxes) {
      const geometry = boxGeometry(box);
      const attributes = {
        POSITION: writer.add(geometry.positions, { type: 'VEC3', componentType: FLOAT, target: ARRAY_BUFFER, minMax: true }),
        NORMAL: writer.add(geometry.normals, { type: 'VEC3', componentType: FLOAT, target: ARRAY_BUFFER }),
        TEXCOORD_0: writer.add(geometry.uvs, { type: 'VEC2', componentType: FLOAT, target: ARRAY_BUFFER }),
      };
      const indices = writer.add(geometry.indices, { type: 'SCALAR', componentType: UNSIGNED_SHORT, target: ELEMENT_ARRAY_BUFFER });
      meshes.push({ name: box.name, primitives: [{ attributes, indices, material: box.material === 'cape' ? 1 : 0 }] });
      nodes.push({ name: box.name, mesh: meshes.length - 1, translation: scaled(box.center) });
      nodes[index].children.push(nodes.length - 1);
    }
  }

  const animations = [];
  for (const [name, clip] of Object.entries(CLIPS)) {
    const frames = Math.round(clip.length * FPS);
    const times = Array.from({ length: frames + 1 }, (_, i) => Math.min(clip.length, i / FPS));
    const input = writer.add(times, { type: 'SCALAR', componentType: FLOAT, minMax: true });
    const samplers = [];
    const channels = [];
    for (const [node, rotationAt] of Object.entries(clip.nodes)) {
      const output = writer.add(times.flatMap((t) => quaternion(rotationAt(t))), { type: 'VEC4', componentType: FLOAT });
      samplers.push({ input, output, interpolation: 'LINEAR' });
      channels.push({ sampler: samplers.length - 1, target: { node: nodeIndex[node], path: 'rotation' } });
    }
    animations.push({ name, samplers, channels });
  }
  const restInput = writer.add([0], { type: 'SCALAR', componentType: FLOAT, minMax: true });
  const restOutput = writer.add([0, 0, 0, 1], { type: 'VEC4', componentType: FLOAT });
  animations.push({ name: EMPTY_CLIP, samplers: [{ input: restInput, output: restOutput, interpolation: 'STEP' }], channels: [{ sampler: 0, target: { node: 0, path: 'rotation' } }] });

  return {
    asset: { version: '2.0', generator: 'Quillon Launcher player model script' },
    scene: 0,
    scenes: [{ name: `${variant}-player`, nodes: [0] }],
    nodes: nodes.map((node) => (node.children?.length === 0 ? { ...node, children: undefined } : node)),
    meshes,
    materials,
    animations,
    accessors: writer.accessors,
    bufferViews: writer.bufferViews,
    buffers: [writer.buffer()],
  };
}

export const MODEL_FILES = { classic: 'models/classic-player.gltf', slim: 'models/slim-player.gltf' };

// The launcher's own stand-in skin, worn when a player's texture cannot be loaded (offline, a texture host
// that does not answer): dark hair, a grey shirt with short sleeves, dark trousers and shoes, drawn on the
// inner boxes of the classic layout; the outer layer stays transparent. The slim arms read the same colours,
// as every face of a part is filled whole.
export const DEFAULT_SKIN_FILE = 'models/default-skin.png';

const SKIN = [0.78, 0.6, 0.47, 1];
const HAIR = [0.2, 0.15, 0.12, 1];
const EYE_WHITE = [0.92, 0.92, 0.92, 1];
const EYE = [0.16, 0.2, 0.3, 1];
const SHIRT = [0.4, 0.42, 0.46, 1];
const TROUSERS = [0.17, 0.18, 0.22, 1];
const SHOES = [0.09, 0.09, 0.1, 1];

// The colour of texel (x, y) of `face` of a part, counted from the face's top-left texel.
function standInColour(part, face, x, y) {
  if (part === 'Head') {
    if (face === 'top') return HAIR;
    if (face === 'bottom') return SKIN;
    if (face === 'back') return y < 6 ? HAIR : SKIN;
    if (face === 'front') {
      if (y < 2) return HAIR;
      if (y === 4 && (x === 1 || x === 5)) return EYE_WHITE;
      if (y === 4 && (x === 2 || x === 6)) return EYE;
      return SKIN;
    }
    return y < 3 || (y < 5 && (face === 'right' ? x < 5 : x > 2)) ? HAIR : SKIN;
  }
  if (part === 'Body') return SHIRT;
  if (part === 'Right_Arm' || part === 'Left_Arm') {
    if (face === 'top') return SHIRT;
    if (face === 'bottom') return SKIN;
    return y < 4 ? SHIRT : SKIN;
  }
  if (face === 'bottom') return SHOES;
  if (face === 'top') return TROUSERS;
  return y < 10 ? TROUSERS : SHOES;
}

export function defaultSkinPng() {
  const faces = [];
  for (const part of playerParts('classic')) {
    for (const box of part.boxes) {
      if (box.grow || box.material === 'cape') continue;
      for (const [face, [u, v, w, h]] of Object.entries(boxFaces(box.uv, box.size))) faces.push({ part: part.name, face, u, v, w, h });
    }
  }
  return encodePng(64, 64, (x, y) => {
    const hit = faces.find((f) => x >= f.u && x < f.u + f.w && y >= f.v && y < f.v + f.h);
    if (!hit) return [0, 0, 0, 0];
    const [r, g, b, a] = standInColour(hit.part, hit.face, x - hit.u, y - hit.v);
    return [r, g, b, a];
  });
}
