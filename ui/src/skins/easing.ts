// The easing of the hover turn: a cubic Bézier timing curve from (0, 0) to (1, 1), solved for x by Newton's
// method as browsers do for CSS timing functions.

const coordinate = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
const slope = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) + 6 * (b - a) * (1 - t) * t + 3 * (1 - b) * t * t;

// The curve with control points (x1, y1) and (x2, y2), as a function of progress in [0, 1]: x(t) = p is
// solved from t = p in at most five Newton steps, stopping when the slope is nearly flat.
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (progress: number) => number {
  return (progress) => {
    let t = progress;
    for (let step = 0; step < 5; step += 1) {
      const dx = slope(x1, x2, t);
      if (Math.abs(dx) < 0.0001) break;
      t -= (coordinate(x1, x2, t) - progress) / dx;
    }
    t = Math.min(1, Math.max(0, t));
    return coordinate(y1, y2, t);
  };
}

export const hoverTurnEase = cubicBezier(0.77, 0, 0.175, 1);
export const HOVER_TURN_MS = 240;
