// The player models and skin textures, loaded once per address for the whole page.
import { LoadingManager, NearestFilter, SRGBColorSpace, type Texture, TextureLoader } from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import classicModel from '../../generated/models/classic-player.gltf?url';
import slimModel from '../../generated/models/slim-player.gltf?url';
import standInSkin from '../../generated/models/default-skin.png?url';
import type { CharacterSource } from './character';
import { modelResourceAddress, sharedLoader } from './sharedLoads';

export const modelAddress = (variant: string | undefined) => (variant === 'slim' ? slimModel : classicModel);
// The launcher's own skin, shipped with it: what a preview wears when the player's texture cannot load.
export const STAND_IN_SKIN = standInSkin;

const manager = new LoadingManager();
manager.setURLModifier(modelResourceAddress);

export const loadModel = sharedLoader<CharacterSource>(async (address) => {
  const gltf = await new GLTFLoader(manager).loadAsync(address);
  return { scene: gltf.scene, animations: gltf.animations };
});

export const loadSkinTexture = sharedLoader<Texture>(async (address) => {
  const loader = new TextureLoader();
  loader.setCrossOrigin('anonymous');
  const texture = await loader.loadAsync(address);
  texture.colorSpace = SRGBColorSpace;
  texture.flipY = false;
  texture.magFilter = NearestFilter;
  texture.minFilter = NearestFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  return texture;
});
