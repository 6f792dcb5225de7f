// The settings page's memory card as plain functions: the memory shown, the slider's range and fill, the
// tick labels and the size texts. Sizes are in MiB; the page writes the unit " GB" after each number.

export const DEFAULT_MIN_MB = 1024;
export const DEFAULT_STEP_MB = 512;
// The slider's top when the machine's memory is unknown.
export const UNKNOWN_TOTAL_TOP_MB = 16384;

// The `system_memory_info` reply, as far as the page reads it.
export interface MemoryInfo {
  total_mb?: unknown;
  min_mb?: unknown;
  step_mb?: unknown;
  [field: string]: unknown;
}

export interface SliderRange {
  min: number;
  step: number;
  top: number;
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function positive(value: unknown): value is number {
  return finite(value) && value > 0;
}

// To the nearest whole number, halves upward.
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

// The recommended memory as the page uses it: the value handed in when it is at least 1024, else 0.
export function recommendedMemory(value: unknown): number {
  return finite(value) && value >= DEFAULT_MIN_MB ? value : 0;
}

// The memory the card shows: the recommended memory while the server's memory is used and known, else the
// player's own value.
export function shownMemory(useServerMemory: boolean, recommended: number, memoryMb: unknown): number {
  if (useServerMemory && recommended >= DEFAULT_MIN_MB) return recommended;
  return finite(memoryMb) ? memoryMb : 0;
}

// MiB as gigabytes: no decimals for a multiple of 1024, else one; "0" for a value that is not a positive number.
export function gigabytes(mb: unknown): string {
  if (!positive(mb)) return '0';
  return mb % 1024 === 0 ? String(mb / 1024) : (mb / 1024).toFixed(1);
}

export function sliderRange(info: MemoryInfo | null, shown: number, memoryMb: unknown): SliderRange {
  const min = info && positive(info.min_mb) ? info.min_mb : DEFAULT_MIN_MB;
  const step = info && positive(info.step_mb) ? info.step_mb : DEFAULT_STEP_MB;
  const machine =
    info && positive(info.total_mb) ? Math.max(roundHalfUp(info.total_mb / 1024) * 1024, min + step) : UNKNOWN_TOTAL_TOP_MB;
  const candidates = [machine, shown, min + step];
  if (finite(memoryMb)) candidates.push(memoryMb);
  return { min, step, top: Math.max(...candidates) };
}

// The share of the track drawn filled, from 0 to 1.
export function filledShare(shown: number, range: SliderRange): number {
  if (range.top <= range.min) return 1;
  return Math.min(1, Math.max(0, (shown - range.min) / (range.top - range.min)));
}

// The whole gigabytes written under the slider, in order.
export function tickValues(top: number, min: number): number[] {
  const t = Math.max(2, roundHalfUp(top / 1024));
  let base: number[];
  if (t <= 8) base = [1, 2, 4, 6, t];
  else if (t <= 16) base = [1, 4, 8, 12, t];
  else if (t <= 32) base = [1, 8, 16, 24, t];
  else base = [1, roundHalfUp(t / 4), roundHalfUp(t / 2), roundHalfUp((3 * t) / 4), t];
  const floor = Math.max(1, roundHalfUp(min / 1024));
  const values: number[] = [];
  for (const value of base.map((entry) => Math.max(entry, floor))) {
    if (!values.includes(value)) values.push(value);
  }
  return values;
}
