// The chat sound: one short sine tone of 620 Hz with a quick rise and fall, played on an audio context of
// its own that is closed when the tone ends. Where the page has no audio, nothing happens.

// The part of the Web Audio interface the tone uses, so that tests can stand in for it.
export interface ToneParam {
  value: number;
  setValueAtTime(value: number, at: number): unknown;
  exponentialRampToValueAtTime(value: number, at: number): unknown;
}
export interface ToneNode {
  connect(target: unknown): unknown;
}
export interface ToneOscillator extends ToneNode {
  type: string;
  frequency: ToneParam;
  onended: (() => void) | null;
  start(at: number): void;
  stop(at: number): void;
}
export interface ToneContext {
  currentTime: number;
  destination: unknown;
  createOscillator(): ToneOscillator;
  createGain(): ToneNode & { gain: ToneParam };
  close(): Promise<void>;
}

export const TONE = { frequency: 620, floor: 0.0001, peak: 0.04, riseS: 0.01, fallS: 0.12, stopS: 0.13 } as const;

type ContextMaker = () => ToneContext | null;

// A new audio context of the page, or null where the page has none (or refuses to make one).
export function browserAudioContext(): ToneContext | null {
  const scope = globalThis as unknown as { AudioContext?: new () => ToneContext; webkitAudioContext?: new () => ToneContext };
  const Make = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Make) return null;
  try {
    return new Make();
  } catch {
    return null;
  }
}

export function playChatSound(makeContext: ContextMaker = browserAudioContext): void {
  const context = makeContext();
  if (!context) return;
  const close = () => {
    context.close().catch(() => {});
  };
  try {
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    const start = context.currentTime;
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(TONE.frequency, start);
    gain.gain.setValueAtTime(TONE.floor, start);
    gain.gain.exponentialRampToValueAtTime(TONE.peak, start + TONE.riseS);
    gain.gain.exponentialRampToValueAtTime(TONE.floor, start + TONE.fallS);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.onended = close;
    oscillator.start(start);
    oscillator.stop(start + TONE.stopS);
  } catch {
    close();
  }
}
