// One WebGL renderer for every preview of the page. Browsers keep only about sixteen live WebGL contexts per
// page and silently drop the oldest, and the skins page shows far more previews than that; so each preview
// has a plain 2D canvas, and this renderer draws the preview's scene into a corner of its own canvas and
// copies it across in the same task. The renderer lives while at least one preview holds it.
import { type Camera, NoToneMapping, type Scene, SRGBColorSpace, WebGLRenderer } from 'three';

type LossListener = (lost: boolean) => void;

interface Shared {
  renderer: WebGLRenderer;
  holders: number;
  lost: boolean;
  listeners: Set<LossListener>;
}

let shared: Shared | null = null;

function create(): Shared {
  const renderer = new WebGLRenderer({ alpha: true, antialias: true });
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = NoToneMapping;
  renderer.toneMappingExposure = 1;
  renderer.setPixelRatio(1);
  renderer.setClearColor(0x000000, 0);
  renderer.autoClear = false;
  const state: Shared = { renderer, holders: 0, lost: false, listeners: new Set() };
  const tell = (lost: boolean) => {
    state.lost = lost;
    for (const listener of state.listeners) listener(lost);
  };
  renderer.domElement.addEventListener('webglcontextlost', () => tell(true));
  renderer.domElement.addEventListener('webglcontextrestored', () => tell(false));
  return state;
}

export interface RendererHold {
  // Draws `scene` through `camera` into `target` (its whole backing store). False when nothing could be drawn.
  draw(scene: Scene, camera: Camera, target: CanvasRenderingContext2D): boolean;
  readonly lost: boolean;
  release(): void;
}

// Takes a hold on the shared renderer; `onLoss` hears when its context is lost (true) and restored (false).
// Throws when the browser gives no WebGL context.
export function holdRenderer(onLoss: LossListener): RendererHold {
  shared ??= create();
  const state = shared;
  state.holders += 1;
  state.listeners.add(onLoss);
  let released = false;
  return {
    get lost() {
      return state.lost;
    },
    draw(scene, camera, target) {
      if (released || state.lost) return false;
      const { width, height } = target.canvas;
      const { renderer } = state;
      const canvas = renderer.domElement;
      if (canvas.width < width || canvas.height < height) {
        renderer.setSize(Math.max(canvas.width, width), Math.max(canvas.height, height), false);
      }
      // The viewport is counted from the bottom of the drawing buffer, the copy from its top.
      renderer.setViewport(0, 0, width, height);
      renderer.setScissor(0, 0, width, height);
      renderer.setScissorTest(true);
      renderer.clear();
      renderer.render(scene, camera);
      target.clearRect(0, 0, width, height);
      target.drawImage(canvas, 0, canvas.height - height, width, height, 0, 0, width, height);
      return true;
    },
    release() {
      if (released) return;
      released = true;
      state.listeners.delete(onLoss);
      state.holders -= 1;
      if (state.holders === 0 && shared === state) {
        shared = null;
        state.renderer.dispose();
        state.renderer.forceContextLoss();
      }
    },
  };
}

// Loses the shared context on purpose (browser tests of the fallback); restores it when `restore` is set.
let lossExtension: WEBGL_lose_context | null = null;
export function simulateContextLoss(restore = false): void {
  if (!restore) lossExtension = shared?.renderer.getContext().getExtension('WEBGL_lose_context') ?? null;
  if (restore) lossExtension?.restoreContext();
  else lossExtension?.loseContext();
}
