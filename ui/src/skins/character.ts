// One preview's character: a copy of a shared player model wearing a shared skin texture, with its own
// materials and animation mixer. The loaded model and texture stay shared; disposing the character frees
// only what it cloned.
import {
  type AnimationAction,
  AnimationMixer,
  FrontSide,
  DoubleSide,
  Group,
  LoopOnce,
  LoopRepeat,
  type Material,
  type Mesh,
  type MeshStandardMaterial,
  type Object3D,
  type AnimationClip,
  type Texture,
} from 'three';
import { clone as cloneWithSkeletons } from 'three/addons/utils/SkeletonUtils.js';

export const FADE_S = 0.2;

export interface CharacterSource {
  scene: Object3D;
  animations: AnimationClip[];
}

function isCape(mesh: Mesh, material: Material): boolean {
  return material.name.toLowerCase() === 'cape' || mesh.name.toLowerCase().includes('cape');
}

function dressMaterial(mesh: Mesh, source: Material, texture: Texture | null): Material {
  const material = source.clone() as MeshStandardMaterial;
  material.color?.set(0xffffff);
  material.roughness = 1;
  material.metalness = 0;
  material.flatShading = true;
  material.toneMapped = false;
  material.alphaTest = 0.1;
  material.depthTest = true;
  material.depthWrite = true;
  if (isCape(mesh, source)) {
    material.side = DoubleSide;
    material.map = null;
    material.visible = false;
  } else {
    material.side = FrontSide;
    material.map = texture;
  }
  const layer = mesh.name.endsWith('_Layer');
  material.transparent = layer;
  material.polygonOffset = layer;
  material.polygonOffsetFactor = layer ? -1 : 0;
  material.polygonOffsetUnits = layer ? -1 : 0;
  material.needsUpdate = true;
  return material;
}

export class Character {
  readonly root = new Group();
  readonly mixer: AnimationMixer;
  readonly actions = new Map<string, AnimationAction>();
  private readonly materials: Material[] = [];
  current: AnimationAction | null = null;

  constructor(source: CharacterSource, texture: Texture | null, { offset, scale }: { offset: number; scale: number }) {
    this.root.position.set(0, offset, 0);
    this.root.scale.setScalar(scale);
    const model = cloneWithSkeletons(source.scene);
    model.traverse((object) => {
      const mesh = object as Mesh;
      if (!mesh.isMesh) return;
      mesh.frustumCulled = false;
      mesh.renderOrder = mesh.name.endsWith('_Layer') ? 1 : 0;
      const dressed = (Array.isArray(mesh.material) ? mesh.material : [mesh.material]).map((material) => dressMaterial(mesh, material, texture));
      this.materials.push(...dressed);
      mesh.material = Array.isArray(mesh.material) ? dressed : dressed[0];
    });
    this.root.add(model);
    this.mixer = new AnimationMixer(model);
    for (const clip of source.animations) {
      const action = this.mixer.clipAction(clip);
      action.clampWhenFinished = true;
      this.actions.set(clip.name, action);
    }
    this.mixer.addEventListener('finished', (event) => {
      // Only the clip still playing hands back to the idle loop; one that was faded out meanwhile does not.
      if (event.action === this.current && event.action !== this.actions.get('idle')) this.play('idle');
    });
  }

  get clipNames(): string[] {
    return [...this.actions.keys()];
  }

  // Plays a clip: the current one fades out, the new one starts from its beginning at full weight and fades
  // in (unless `immediately`); "idle" loops, the others play once and hand back to "idle".
  play(name: string, immediately = false): void {
    const action = this.actions.get(name);
    if (!action) return;
    const previous = this.current;
    if (previous && previous !== action) previous.fadeOut(FADE_S);
    action.reset();
    action.setEffectiveWeight(1);
    action.setEffectiveTimeScale(1);
    if (name === 'idle') action.setLoop(LoopRepeat, Infinity);
    else action.setLoop(LoopOnce, 1);
    if (!immediately) action.fadeIn(FADE_S);
    action.play();
    this.current = action;
  }

  turnTo(angle: number): void {
    this.root.rotation.y = angle;
  }

  dispose(): void {
    this.mixer.stopAllAction();
    this.mixer.uncacheRoot(this.mixer.getRoot());
    for (const material of this.materials) material.dispose();
    this.materials.length = 0;
    this.root.removeFromParent();
  }
}
