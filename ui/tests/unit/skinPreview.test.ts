// The rules of the skin preview that need no display: the hover turn's easing against a reference solved by
// bisection, the drag and click threshold, the hover turn and frame step, the idle variation choice and the
// page-wide load cache.
import { describe, expect, it } from 'vitest';
import { cubicBezier, hoverTurnEase } from '../../src/skins/easing';
import { PreviewMotion, nextIdleVariation } from '../../src/skins/previewMotion';
import { TRANSPARENT_PIXEL, modelResourceAddress, sharedLoader } from '../../src/skins/sharedLoads';

// y at the x = p of the curve (0.77, 0) (0.175, 1), found by bisection on t to full precision.
function bisected(progress: number): number {
  const bezier = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 200; i += 1) {
    const middle = (low + high) / 2;
    if (bezier(0.77, 0.175, middle) < progress) low = middle;
    else high = middle;
  }
  return bezier(0, 1, (low + high) / 2);
}

describe('hover turn easing', () => {
  it.each([
    ['start', 0, 0],
    ['early', 0.2, bisected(0.2)],
    ['middle', 0.5, bisected(0.5)],
    ['late', 0.85, bisected(0.85)],
    ['end', 1, 1],
  ])('%s (%f)', (_name, progress, expected) => {
    expect(hoverTurnEase(progress)).toBeCloseTo(expected, 6);
  });

  it('is the slow-fast-slow curve: well past the middle at half time', () => {
    // The curve's own value at 0.5, so a swapped control point is caught.
    expect(hoverTurnEase(0.5)).toBeCloseTo(0.595971, 5);
    expect(cubicBezier(0.25, 0.25, 0.75, 0.75)(0.3)).toBeCloseTo(0.3, 6);
  });
});

describe('drag and click', () => {
  // Pointer positions after the press at x = 100; whether the click then plays "interact"; the angle.
  it.each([
    ['no movement', [], true, 0.5],
    ['2 px to the right', [102], true, 0.52],
    ['2 px to the left', [98], true, 0.48],
    ['3 px', [103], false, 0.53],
    ['out 3 px and back', [103, 100], false, 0.5],
    ['many small steps within 2 px', [101, 102, 101, 100], true, 0.5],
  ])('%s', (_name, moves, plays, angle) => {
    const motion = new PreviewMotion(0.5);
    motion.pointerDown(100);
    for (const x of moves) motion.pointerMove(x);
    motion.pointerUp();
    expect(motion.clickPlays()).toBe(plays);
    expect(motion.angle).toBeCloseTo(angle, 10);
    expect(motion.dragging).toBe(false);
  });

  it('a new press forgets the last drag, and moves without a press turn nothing', () => {
    const motion = new PreviewMotion(0);
    motion.pointerMove(250);
    expect(motion.angle).toBe(0);
    motion.pointerDown(0);
    motion.pointerMove(50);
    motion.pointerUp();
    expect(motion.clickPlays()).toBe(false);
    motion.pointerDown(10);
    motion.pointerUp();
    expect(motion.clickPlays()).toBe(true);
  });
});

describe('hover turn and frame step', () => {
  it('turns over 240 ms from the current angle, eased', () => {
    const motion = new PreviewMotion(0.04);
    motion.frame(1000);
    motion.turnTo(0.04 + Math.PI, 1000, false);
    motion.frame(1120);
    expect(motion.angle).toBeCloseTo(0.04 + Math.PI * hoverTurnEase(0.5), 10);
    expect(motion.turning).toBe(true);
    motion.frame(1240);
    expect(motion.angle).toBeCloseTo(0.04 + Math.PI, 10);
    expect(motion.turning).toBe(false);
  });

  it('with reduced motion the angle jumps to the target', () => {
    const motion = new PreviewMotion(0.04);
    motion.turnTo(0.04 + Math.PI, 0, true);
    expect(motion.angle).toBeCloseTo(0.04 + Math.PI, 10);
    expect(motion.turning).toBe(false);
  });

  it('the first frame steps 0 and a stall steps at most 50 ms', () => {
    const motion = new PreviewMotion(0);
    expect(motion.frame(5000)).toBe(0);
    expect(motion.frame(5016)).toBeCloseTo(0.016, 10);
    expect(motion.frame(9000)).toBe(0.05);
    motion.restartClock();
    expect(motion.frame(9500)).toBe(0);
  });
});

describe('idle variations', () => {
  const all = ['idle', 'idle_sub_1', 'idle_sub_2', 'idle_sub_3', 'interact'];
  it.each([
    ['never the last one played', all, 'idle_sub_1', [0, 0.5, 0.99], ['idle_sub_2', 'idle_sub_3', 'idle_sub_3']],
    ['uniform over the three at first', all, null, [0, 0.4, 0.99], ['idle_sub_1', 'idle_sub_2', 'idle_sub_3']],
    ['the only one again when it is the last', ['idle', 'idle_sub_2'], 'idle_sub_2', [0.7], ['idle_sub_2']],
    ['none without variations', ['idle', 'interact'], null, [0.3], [null]],
  ])('%s', (_name, existing, last, draws, expected) => {
    expect(draws.map((draw) => nextIdleVariation(existing, last, () => draw))).toEqual(expected);
  });
});

describe('shared loads', () => {
  it('two previews of one address load it once', async () => {
    const loaded: string[] = [];
    const load = sharedLoader(async (address) => {
      loaded.push(address);
      return { address };
    });
    const [first, second] = await Promise.all([load('blob:skin-a'), load('blob:skin-a')]);
    expect(first).toBe(second);
    await load('blob:skin-b');
    expect(loaded).toEqual(['blob:skin-a', 'blob:skin-b']);
  });

  it('a failed address fails again at once without a new load', async () => {
    let attempts = 0;
    const load = sharedLoader<string>(async () => {
      attempts += 1;
      throw new Error('404');
    });
    await expect(load('https://textures.example.test/missing.png')).rejects.toThrow('404');
    await expect(load('https://textures.example.test/missing.png')).rejects.toThrow('404');
    expect(attempts).toBe(1);
  });

  it.each([
    ['https://cdn.example.test/textures/steve.png', TRANSPARENT_PIXEL],
    ['textures/STEVE.PNG', TRANSPARENT_PIXEL],
    ['textures/Cape', TRANSPARENT_PIXEL],
    ['data:application/octet-stream;base64,AAAA', 'data:application/octet-stream;base64,AAAA'],
    ['textures/cape.png', 'textures/cape.png'],
  ])('model resource %s', (address, expected) => {
    expect(modelResourceAddress(address)).toBe(expected);
  });
});
