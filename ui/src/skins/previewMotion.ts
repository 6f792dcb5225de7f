// The angle of one preview around the vertical axis and what moves it: a drag with the pointer, a hover
// turn eased over 240 ms, or a direct set. Times are the frame clock's milliseconds, passed in, so the
// rules can be checked without a display.
import { HOVER_TURN_MS, hoverTurnEase } from './easing';

export const RADIANS_PER_PIXEL = 0.01;
// A drag that stays within this many pixels of its start still counts as a click.
export const CLICK_SLOP_PX = 2;
// The longest step the animation takes in one frame, in seconds, so a stalled page does not jump.
export const MAX_FRAME_STEP_S = 0.05;

interface Turn {
  from: number;
  to: number;
  start: number;
}

interface Drag {
  startX: number;
  startAngle: number;
  moved: boolean;
}

export class PreviewMotion {
  angle: number;
  private turn: Turn | null = null;
  private drag: Drag | null = null;
  private lastDragMoved = false;
  private previousFrame: number | null = null;

  constructor(initialAngle: number) {
    this.angle = initialAngle;
  }

  get dragging(): boolean {
    return this.drag !== null;
  }

  pointerDown(x: number): void {
    this.drag = { startX: x, startAngle: this.angle, moved: false };
    this.lastDragMoved = false;
  }

  pointerMove(x: number): void {
    const drag = this.drag;
    if (!drag) return;
    this.angle = drag.startAngle + (x - drag.startX) * RADIANS_PER_PIXEL;
    if (Math.abs(x - drag.startX) > CLICK_SLOP_PX) drag.moved = true;
    this.lastDragMoved = drag.moved;
  }

  pointerUp(): void {
    this.drag = null;
  }

  // Whether a click that follows the last press should play the "interact" clip.
  clickPlays(): boolean {
    return !this.lastDragMoved;
  }

  // Turns towards `target`: at once with reduced motion, else eased from the current angle.
  turnTo(target: number, now: number, reducedMotion: boolean): void {
    if (reducedMotion) {
      this.turn = null;
      this.angle = target;
    } else {
      this.turn = { from: this.angle, to: target, start: now };
    }
  }

  setAngle(angle: number): void {
    this.turn = null;
    this.angle = angle;
  }

  // Restarts the frame clock: the next frame's step is 0.
  restartClock(): void {
    this.previousFrame = null;
  }

  // One display frame at `now`: advances a running turn and yields the animation step in seconds.
  frame(now: number): number {
    const step = this.previousFrame === null ? 0 : Math.min(MAX_FRAME_STEP_S, Math.max(0, (now - this.previousFrame) / 1000));
    this.previousFrame = now;
    const turn = this.turn;
    if (turn) {
      const progress = Math.min(1, Math.max(0, (now - turn.start) / HOVER_TURN_MS));
      this.angle = turn.from + (turn.to - turn.from) * hoverTurnEase(progress);
      if (progress >= 1) this.turn = null;
    }
    return step;
  }

  get turning(): boolean {
    return this.turn !== null;
  }
}

// The idle variation to play next: one of the existing "idle_sub_*" clips other than the last one played,
// or any existing one when that leaves none. `random` returns a number in [0, 1).
export function nextIdleVariation(existing: readonly string[], last: string | null, random: () => number = Math.random): string | null {
  const candidates = ['idle_sub_1', 'idle_sub_2', 'idle_sub_3'].filter((name) => existing.includes(name));
  const fresh = candidates.filter((name) => name !== last);
  const pool = fresh.length > 0 ? fresh : candidates;
  if (pool.length === 0) return null;
  return pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))];
}
