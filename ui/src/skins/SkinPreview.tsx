// A player character wearing a skin, drawn in 3-D on a transparent canvas: idle movements, a drag to turn
// it, a click to play its "interact" clip and a half turn while hovered. A texture that cannot load gives
// way to the fallback picture (the player as the avatar service draws them); only when that picture fails
// too, or there is none, the model wears the fallback texture (a stand-in that must never pass for the
// player's own skin while the player's picture can be had). Many previews share one renderer,
// one copy of each model and one copy of each texture; each keeps its own scene, camera and character.
import { type PointerEvent, useEffect, useRef, useState } from 'react';
import { AmbientLight, DirectionalLight, PerspectiveCamera, Scene } from 'three';
import { UserIcon } from '../shell/icons';
import { loadModel, loadSkinTexture, modelAddress } from './assets';
import { Character } from './character';
import { PreviewMotion, nextIdleVariation } from './previewMotion';
import { type RendererHold, holdRenderer } from './sharedRenderer';
import './skinPreview.css';

export interface SkinPreviewProps {
  textureUrl?: string | null;
  // Worn when `textureUrl` is missing or cannot load and the fallback picture cannot be shown either.
  fallbackTextureUrl?: string | null;
  fallbackAvatar?: string | null;
  variant?: string | null;
  interactive?: boolean;
  animated?: boolean;
  hoverFlip?: boolean;
  hoverFlipActive?: boolean;
  initialRotation?: number;
  modelScale?: number;
  modelYOffset?: number;
}

export const IDLE_VARIATION_MS = 8000;
const MAX_PIXEL_RATIO = 2;
const FINE_HOVER = '(hover: hover) and (pointer: fine)';
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

interface Live {
  scene: Scene;
  camera: PerspectiveCamera;
  hold: RendererHold | null;
  target: CanvasRenderingContext2D | null;
  motion: PreviewMotion;
  character: Character | null;
  idleTimer: number | null;
  lastVariation: string | null;
  loadToken: number;
  dirty: boolean;
  drawnAngle: number;
  hovered: boolean;
  disposed: boolean;
}

function buildScene(): { scene: Scene; camera: PerspectiveCamera } {
  const scene = new Scene();
  const camera = new PerspectiveCamera(24, 1, 0.1, 100);
  camera.position.set(0, 1.45, 6.5);
  camera.lookAt(0, 1.25, 0);
  scene.add(new AmbientLight(0xffffff, 2));
  const key = new DirectionalLight(0xffffff, 1.2);
  key.position.set(-3, 4, -2);
  const fill = new DirectionalLight(0xb8d6ff, 0.75);
  fill.position.set(3, 2, 4);
  scene.add(key, fill);
  return { scene, camera };
}

const matches = (query: string) => typeof window.matchMedia === 'function' && window.matchMedia(query).matches;

function stopIdleVariations(live: Live) {
  if (live.idleTimer !== null) window.clearTimeout(live.idleTimer);
  live.idleTimer = null;
}

function startIdleVariations(live: Live, character: Character) {
  stopIdleVariations(live);
  const fire = () => {
    const name = nextIdleVariation(character.clipNames, live.lastVariation);
    if (name) {
      character.play(name);
      live.lastVariation = name;
    }
    live.idleTimer = window.setTimeout(fire, IDLE_VARIATION_MS);
  };
  live.idleTimer = window.setTimeout(fire, IDLE_VARIATION_MS);
}

function dropCharacter(live: Live) {
  stopIdleVariations(live);
  live.character?.dispose();
  live.character = null;
  live.dirty = true;
}

export function SkinPreview({
  textureUrl,
  fallbackTextureUrl,
  fallbackAvatar,
  variant,
  interactive = false,
  animated = true,
  hoverFlip = false,
  hoverFlipActive,
  initialRotation = 0.04,
  modelScale = 1,
  modelYOffset = -0.07,
}: SkinPreviewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const liveRef = useRef<Live | null>(null);
  const [failed, setFailed] = useState(false);
  const [noDrawing, setNoDrawing] = useState(false);
  const [dragging, setDragging] = useState(false);
  // The fallback picture that could not be loaded; a new picture address is tried afresh.
  const [failedPicture, setFailedPicture] = useState<string | null>(null);
  const pictureFailed = Boolean(fallbackAvatar) && failedPicture === fallbackAvatar;
  // The latest inputs, for the event handlers and timers.
  const inputs = useRef({ interactive, hoverFlip, initialRotation });
  inputs.current = { interactive, hoverFlip, initialRotation };

  // Set-up: scene, camera, lights, the hold on the shared renderer and the size of the canvas.
  useEffect(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    if (!container || !canvas) return undefined;
    const { scene, camera } = buildScene();
    const live: Live = {
      scene,
      camera,
      hold: null,
      target: canvas.getContext('2d'),
      motion: new PreviewMotion(inputs.current.initialRotation),
      character: null,
      idleTimer: null,
      lastVariation: null,
      loadToken: 0,
      dirty: true,
      drawnAngle: Number.NaN,
      hovered: false,
      disposed: false,
    };
    liveRef.current = live;
    try {
      live.hold = holdRenderer((lost) => {
        live.dirty = true;
        setNoDrawing(lost);
      });
      setNoDrawing(live.hold.lost);
    } catch {
      // No WebGL in this browser: the fallback stands in for the model.
      setNoDrawing(true);
    }
    const resize = () => {
      const bounds = container.getBoundingClientRect();
      const width = Math.max(1, Math.floor(bounds.width));
      const height = Math.max(1, Math.floor(bounds.height));
      const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
      canvas.width = Math.max(1, Math.floor(width * ratio));
      canvas.height = Math.max(1, Math.floor(height * ratio));
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      live.dirty = true;
    };
    resize();
    const observer = new ResizeObserver(resize);
    observer.observe(container);
    return () => {
      live.disposed = true;
      observer.disconnect();
      dropCharacter(live);
      live.hold?.release();
      live.hold = null;
      liveRef.current = null;
    };
  }, []);

  // Loading: the model of the variant and the texture, both shared, whenever what they depend on changes.
  useEffect(() => {
    const live = liveRef.current;
    if (!live) return;
    const token = ++live.loadToken;
    // The stand-in texture only once the player's picture is out of the question.
    const fallback = fallbackAvatar && !pictureFailed ? '' : fallbackTextureUrl || '';
    if (!textureUrl && !fallback) {
      setFailed(true);
      return;
    }
    const texture = textureUrl ? loadSkinTexture(textureUrl) : Promise.reject(new Error('no texture'));
    const worn = fallback ? texture.catch(() => loadSkinTexture(fallback)) : texture;
    Promise.all([loadModel(modelAddress(variant ?? undefined)), worn]).then(
      ([model, texture]) => {
        if (live.disposed || token !== live.loadToken) return;
        dropCharacter(live);
        const character = new Character(model, texture, { offset: modelYOffset, scale: modelScale });
        character.turnTo(live.motion.angle);
        live.scene.add(character.root);
        live.character = character;
        if (animated) {
          character.play('idle', true);
          startIdleVariations(live, character);
        }
        setFailed(false);
      },
      () => {
        if (live.disposed || token !== live.loadToken) return;
        setFailed(true);
      },
    );
  }, [textureUrl, fallbackTextureUrl, fallbackAvatar, pictureFailed, variant, modelScale, modelYOffset, animated]);

  // The frame loop, restarted when the animated flag changes.
  useEffect(() => {
    const live = liveRef.current;
    if (!live) return undefined;
    live.motion.restartClock();
    let frame = 0;
    const tick = (now: number) => {
      frame = window.requestAnimationFrame(tick);
      const step = live.motion.frame(now);
      const character = live.character;
      if (!character || !live.hold || !live.target) return;
      if (animated) character.mixer.update(step);
      const angle = live.motion.angle;
      character.turnTo(angle);
      // A still model is drawn again only when something about it changed.
      if (!animated && !live.dirty && angle === live.drawnAngle) return;
      if (live.hold.draw(live.scene, live.camera, live.target)) {
        live.dirty = false;
        live.drawnAngle = angle;
      }
    };
    frame = window.requestAnimationFrame(tick);
    return () => window.cancelAnimationFrame(frame);
  }, [animated]);

  // A new rest angle applies at once while the player is not turning the model by hand.
  useEffect(() => {
    const live = liveRef.current;
    if (live && !inputs.current.interactive && !live.motion.dragging) live.motion.setAngle(initialRotation);
  }, [initialRotation]);

  const applyHover = (hovered: boolean) => {
    const live = liveRef.current;
    if (!live || !inputs.current.hoverFlip || !matches(FINE_HOVER)) return;
    const target = inputs.current.initialRotation + (hovered ? Math.PI : 0);
    live.motion.turnTo(target, performance.now(), matches(REDUCED_MOTION));
  };

  // The caller's hover state, when it gives one.
  useEffect(() => {
    if (hoverFlipActive !== undefined) applyHover(hoverFlipActive);
    // applyHover reads the latest inputs itself.
  }, [hoverFlipActive, hoverFlip, initialRotation]);

  const onPointerEnter = () => {
    if (hoverFlipActive === undefined) applyHover(true);
  };
  const onPointerLeave = () => {
    if (hoverFlipActive === undefined) applyHover(false);
  };
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const live = liveRef.current;
    if (!interactive || !live) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    live.motion.pointerDown(event.clientX);
    setDragging(true);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    liveRef.current?.motion.pointerMove(event.clientX);
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const live = liveRef.current;
    if (!live?.motion.dragging) return;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    live.motion.pointerUp();
    setDragging(false);
  };
  const onClick = () => {
    const live = liveRef.current;
    if (!interactive || !live) return;
    if (live.motion.clickPlays()) live.character?.play('interact');
  };

  const showFallback = failed || noDrawing;
  const classes = ['minecraft-skin-preview', interactive && 'is-interactive', dragging && 'is-dragging', showFallback && 'is-fallback']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      ref={containerRef}
      className={classes}
      aria-hidden="true"
      onPointerEnter={onPointerEnter}
      onPointerLeave={onPointerLeave}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onClick={onClick}
    >
      <canvas ref={canvasRef} className="minecraft-skin-preview__canvas" />
      {showFallback &&
        (fallbackAvatar && !pictureFailed ? (
          <img className="minecraft-skin-preview__fallback" src={fallbackAvatar} alt="" draggable={false} onError={() => setFailedPicture(fallbackAvatar)} />
        ) : (
          <span className="minecraft-skin-preview__fallback minecraft-skin-preview__icon">
            <UserIcon />
          </span>
        ))}
    </div>
  );
}
