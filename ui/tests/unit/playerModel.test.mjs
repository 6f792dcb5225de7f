// @vitest-environment jsdom
// The generated player models: every face of every box read back from the glTF's texture coordinates against
// the public 64 x 64 skin layout, faces not mirrored, the models loaded by three.js's glTF loader with the
// clip names the preview plays, and the character built from them handing clips back to the idle loop.
import { describe, expect, it } from 'vitest';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { Box3, Vector3 } from 'three';
import { playerModel } from '../../scripts/player-model.mjs';
import { Character } from '../../src/skins/character';

// Face rectangles "u v width height" in texture pixels, in the order top, bottom, right, front, left, back.
const SAME = {
  Head_2: '8 0 8 8 | 16 0 8 8 | 0 8 8 8 | 8 8 8 8 | 16 8 8 8 | 24 8 8 8',
  Hat_Layer: '40 0 8 8 | 48 0 8 8 | 32 8 8 8 | 40 8 8 8 | 48 8 8 8 | 56 8 8 8',
  Body_2: '20 16 8 4 | 28 16 8 4 | 16 20 4 12 | 20 20 8 12 | 28 20 4 12 | 32 20 8 12',
  Body_Layer: '20 32 8 4 | 28 32 8 4 | 16 36 4 12 | 20 36 8 12 | 28 36 4 12 | 32 36 8 12',
  Right_Leg_2: '4 16 4 4 | 8 16 4 4 | 0 20 4 12 | 4 20 4 12 | 8 20 4 12 | 12 20 4 12',
  Right_Leg_Layer: '4 32 4 4 | 8 32 4 4 | 0 36 4 12 | 4 36 4 12 | 8 36 4 12 | 12 36 4 12',
  Left_Leg_2: '20 48 4 4 | 24 48 4 4 | 16 52 4 12 | 20 52 4 12 | 24 52 4 12 | 28 52 4 12',
  Left_Leg_Layer: '4 48 4 4 | 8 48 4 4 | 0 52 4 12 | 4 52 4 12 | 8 52 4 12 | 12 52 4 12',
  // On the 64 x 32 cape texture.
  Cape_2: '1 0 10 1 | 11 0 10 1 | 0 1 1 16 | 1 1 10 16 | 11 1 1 16 | 12 1 10 16',
};
const LAYOUT = {
  classic: {
    ...SAME,
    Right_Arm_2: '44 16 4 4 | 48 16 4 4 | 40 20 4 12 | 44 20 4 12 | 48 20 4 12 | 52 20 4 12',
    Right_Arm_Layer: '44 32 4 4 | 48 32 4 4 | 40 36 4 12 | 44 36 4 12 | 48 36 4 12 | 52 36 4 12',
    Left_Arm_2: '36 48 4 4 | 40 48 4 4 | 32 52 4 12 | 36 52 4 12 | 40 52 4 12 | 44 52 4 12',
    Left_Arm_Layer: '52 48 4 4 | 56 48 4 4 | 48 52 4 12 | 52 52 4 12 | 56 52 4 12 | 60 52 4 12',
  },
  slim: {
    ...SAME,
    Right_Arm_2: '44 16 3 4 | 47 16 3 4 | 40 20 4 12 | 44 20 3 12 | 47 20 4 12 | 51 20 3 12',
    Right_Arm_Layer: '44 32 3 4 | 47 32 3 4 | 40 36 4 12 | 44 36 3 12 | 47 36 4 12 | 51 36 3 12',
    Left_Arm_2: '36 48 3 4 | 39 48 3 4 | 32 52 4 12 | 36 52 3 12 | 39 52 4 12 | 43 52 3 12',
    Left_Arm_Layer: '52 48 3 4 | 55 48 3 4 | 48 52 4 12 | 52 52 3 12 | 55 52 4 12 | 59 52 3 12',
  },
};
const FACES = ['top', 'bottom', 'right', 'front', 'left', 'back'];
const NORMALS = { top: [0, 1, 0], bottom: [0, -1, 0], right: [-1, 0, 0], front: [0, 0, 1], left: [1, 0, 0], back: [0, 0, -1] };

// The float values of an accessor, read from the document's embedded buffer.
function accessorValues(gltf, index) {
  const accessor = gltf.accessors[index];
  const view = gltf.bufferViews[accessor.bufferView];
  const data = Buffer.from(gltf.buffers[view.buffer].uri.split(',')[1], 'base64');
  const width = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 }[accessor.type];
  const bytes = data.subarray(view.byteOffset + (accessor.byteOffset ?? 0));
  const count = accessor.count * width;
  const values = accessor.componentType === 5123 ? new Uint16Array(bytes.buffer, bytes.byteOffset, count) : new Float32Array(bytes.buffer, bytes.byteOffset, count);
  return Array.from({ length: accessor.count }, (_, i) => Array.from(values.slice(i * width, i * width + width)));
}

// Per face of a mesh: the texture rectangle in pixels and whether the picture reads the right way round from
// outside (its rightward and upward directions crossed give the outward normal, not its opposite).
function facesOf(gltf, meshName) {
  const mesh = gltf.meshes.find((entry) => entry.name === meshName);
  const { attributes } = mesh.primitives[0];
  const positions = accessorValues(gltf, attributes.POSITION);
  const normals = accessorValues(gltf, attributes.NORMAL);
  const uvs = accessorValues(gltf, attributes.TEXCOORD_0);
  const [texW, texH] = meshName === 'Cape_2' ? [64, 32] : [64, 64];
  const faces = {};
  for (let start = 0; start < positions.length; start += 4) {
    const corners = [0, 1, 2, 3].map((k) => ({ p: positions[start + k], u: uvs[start + k][0] * texW, v: uvs[start + k][1] * texH }));
    const face = FACES.find((name) => NORMALS[name].every((c, k) => Math.abs(c - normals[start][k]) < 1e-6));
    const u0 = Math.min(...corners.map((c) => c.u));
    const v0 = Math.min(...corners.map((c) => c.v));
    const u1 = Math.max(...corners.map((c) => c.u));
    const v1 = Math.max(...corners.map((c) => c.v));
    const at = (u, v) => corners.find((c) => Math.abs(c.u - u) < 1e-4 && Math.abs(c.v - v) < 1e-4).p;
    const [topLeft, topRight, bottomLeft] = [at(u0, v0), at(u1, v0), at(u0, v1)];
    const right = topRight.map((c, k) => c - topLeft[k]);
    const up = topLeft.map((c, k) => c - bottomLeft[k]);
    const cross = [right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2], right[0] * up[1] - right[1] * up[0]];
    const facing = cross.reduce((sum, c, k) => sum + c * NORMALS[face][k], 0);
    // Faces are mapped a hair inside their rectangles; the rectangle is the texels they cover.
    faces[face] = { rect: [u0, v0, u1 - u0, v1 - v0].map((x) => Math.round(x)).join(' '), readsOutward: facing > 0 };
  }
  return faces;
}

const rows = Object.entries(LAYOUT).flatMap(([variant, meshes]) => Object.entries(meshes).map(([mesh, rects]) => [variant, mesh, rects]));

describe('player model texture layout', () => {
  it.each(rows)('%s %s', (variant, meshName, rects) => {
    const faces = facesOf(playerModel(variant), meshName);
    expect(FACES.map((face) => faces[face]?.rect).join(' | ')).toBe(rects);
    expect(FACES.filter((face) => !faces[face].readsOutward)).toEqual([]);
  });

  it('every mesh of the model is in the table, and only the cape uses the material "cape"', () => {
    for (const variant of ['classic', 'slim']) {
      const gltf = playerModel(variant);
      expect(gltf.meshes.map((mesh) => mesh.name).sort()).toEqual(Object.keys(LAYOUT[variant]).sort());
      const capeMaterial = gltf.materials.findIndex((material) => material.name === 'cape');
      expect(gltf.meshes.filter((mesh) => mesh.primitives[0].material === capeMaterial).map((mesh) => mesh.name)).toEqual(['Cape_2']);
      expect(gltf.materials.map((material) => material.name).sort()).toEqual(['Mat', 'cape']);
      expect(gltf.images ?? []).toEqual([]);
      expect(gltf.buffers.every((buffer) => buffer.uri.startsWith('data:application/octet-stream;base64,'))).toBe(true);
    }
  });
});

async function load(variant) {
  return new GLTFLoader().parseAsync(JSON.stringify(playerModel(variant)), '');
}

// The world-space box of a named mesh, in skin pixels.
function pixelBox(scene, name) {
  scene.updateMatrixWorld(true);
  const box = new Box3().setFromObject(scene.getObjectByName(name));
  return { min: box.min.clone().multiplyScalar(16), size: box.getSize(new Vector3()).multiplyScalar(16) };
}

const near = (vector, expected) => vector.toArray().every((value, k) => Math.abs(value - expected[k]) < 1e-4);

describe('player model in three.js', () => {
  it.each(['classic', 'slim'])('%s loads with the node tree, the five clips and an empty one', async (variant) => {
    const gltf = await load(variant);
    const orbit = gltf.scene.getObjectByName('Orbit');
    const childNames = (name) => gltf.scene.getObjectByName(name).children.map((child) => child.name);
    expect(childNames('Orbit')).toEqual(['Body', 'Right_Leg', 'Left_Leg']);
    expect(childNames('Body')).toEqual(['Body_2', 'Body_Layer', 'Head', 'Right_Arm', 'Left_Arm', 'Cape']);
    expect(childNames('Head')).toEqual(['Head_2', 'Hat_Layer']);
    expect(orbit).toBeDefined();
    const clips = Object.fromEntries(gltf.animations.map((clip) => [clip.name, clip]));
    for (const name of ['idle', 'idle_sub_1', 'idle_sub_2', 'idle_sub_3']) expect(clips[name].duration).toBeCloseTo(3.0, 5);
    expect(clips.interact.duration).toBeCloseTo(0.83, 2);
    const others = gltf.animations.filter((clip) => !['idle', 'idle_sub_1', 'idle_sub_2', 'idle_sub_3', 'interact'].includes(clip.name));
    expect(others).toHaveLength(1);
    expect(others[0].duration).toBe(0);
  });

  it.each([
    ['classic', 4],
    ['slim', 3],
  ])('%s stands 2 units tall on the ground, right arm at -x, arms %i pixels wide, layers grown', async (variant, arm) => {
    const { scene } = await load(variant);
    const whole = new Box3();
    for (const name of ['Head_2', 'Body_2', 'Right_Arm_2', 'Left_Arm_2', 'Right_Leg_2', 'Left_Leg_2']) whole.union(new Box3().setFromObject(scene.getObjectByName(name)));
    scene.updateMatrixWorld(true);
    expect(whole.min.y).toBeCloseTo(0, 5);
    expect(whole.max.y).toBeCloseTo(2, 5);
    expect(near(pixelBox(scene, 'Right_Arm_2').size, [arm, 12, 4])).toBe(true);
    expect(near(pixelBox(scene, 'Right_Arm_2').min, [-4 - arm, 12, -2])).toBe(true);
    expect(near(pixelBox(scene, 'Left_Arm_2').min, [4, 12, -2])).toBe(true);
    expect(near(pixelBox(scene, 'Hat_Layer').size, [9, 9, 9])).toBe(true);
    expect(near(pixelBox(scene, 'Body_Layer').size, [8.5, 12.5, 4.5])).toBe(true);
    expect(near(pixelBox(scene, 'Cape_2').size, [10, 16, 1])).toBe(true);
  });
});

describe('character built from the model', () => {
  it('a clip other than idle plays once and hands back to idle; dressing follows the mesh names', async () => {
    const gltf = await load('classic');
    const character = new Character(gltf, null, { offset: -0.07, scale: 1 });
    character.play('idle', true);
    expect(character.current).toBe(character.actions.get('idle'));
    character.play('interact');
    expect(character.current).toBe(character.actions.get('interact'));
    for (let step = 0; step < 30; step += 1) character.mixer.update(0.05);
    expect(character.current).toBe(character.actions.get('idle'));
    // A missing clip changes nothing.
    character.play('no_such_clip');
    expect(character.current).toBe(character.actions.get('idle'));

    const meshes = {};
    character.root.traverse((object) => {
      if (object.isMesh) meshes[object.name] = object;
    });
    expect([meshes.Hat_Layer.renderOrder, meshes.Head_2.renderOrder]).toEqual([1, 0]);
    expect([meshes.Hat_Layer.material.transparent, meshes.Hat_Layer.material.polygonOffsetFactor]).toEqual([true, -1]);
    expect([meshes.Head_2.material.transparent, meshes.Head_2.material.polygonOffset]).toEqual([false, false]);
    expect(meshes.Cape_2.material.visible).toBe(false);
    // The shared model keeps its own materials.
    expect(gltf.scene.getObjectByName('Cape_2').material.visible).toBe(true);
    character.dispose();
  });
});
