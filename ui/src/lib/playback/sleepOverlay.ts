// Where the sleep "Z" letters float over a sleeping pet and how each moves (the pet page and
// the actions tab's preview draw the same overlay).
import type { Rect } from "@/types";

type Size = Pick<Rect, "width" | "height">;

/** Where the letters start, as a share of the sprite box, when the pet's runtime names none. */
export const DEFAULT_SLEEP_SYMBOL_AREA: Readonly<Rect> = Object.freeze({ x: 0.55, y: 0.06, width: 0.27, height: 0.4 });

export const SLEEP_Z_COUNT = 3;
export const SLEEP_Z_FIRST_DELAY_MS = 400;
export const SLEEP_Z_GAP_MS = 800;
export const SLEEP_Z_START_SCALE = 0.35 / 1.4;
export const SLEEP_Z_FLOAT_MS = 2400;
/** While the letters float, the loop moves them on at least this often. */
export const SLEEP_Z_STEP_MS = 125;

/** The float's keyframes: offset in the cycle, opacity, share of the drift, scale. */
const FLOAT: ReadonlyArray<readonly [number, number, number, number]> = [
  [0, 0, 0, SLEEP_Z_START_SCALE],
  [0.15, 0.9, 0.15, SLEEP_Z_START_SCALE + (1 - SLEEP_Z_START_SCALE) * 0.15],
  [0.65, 0.75, 0.65, SLEEP_Z_START_SCALE + (1 - SLEEP_Z_START_SCALE) * 0.65],
  [1, 0, 1, 1],
];

/** Where a letter of the float is: its opacity, its offset from where it starts and its scale. */
export interface SleepLetterPose {
  opacity: number;
  x: number;
  y: number;
  scale: number;
  /** The same as a style transform (about the letter's top left corner). */
  transform: string;
}

/**
 * A letter of the float `elapsed` ms after the overlay appeared: linear between the keyframes,
 * repeating every 2.4 s after its delay, and showing the first keyframe while the delay runs.
 */
export function sleepLetterAt(elapsed: number, delay: number, dx: number, dy: number): SleepLetterPose {
  const t = elapsed < delay ? 0 : ((elapsed - delay) % SLEEP_Z_FLOAT_MS) / SLEEP_Z_FLOAT_MS;
  let i = 0;
  while (i < FLOAT.length - 2 && t >= FLOAT[i + 1][0]) i++;
  const [o0, a0, d0, s0] = FLOAT[i];
  const [o1, a1, d1, s1] = FLOAT[i + 1];
  const p = (t - o0) / (o1 - o0);
  const mix = (a: number, b: number) => a + (b - a) * p;
  const drift = mix(d0, d1);
  const [x, y, scale] = [dx * drift, dy * drift, mix(s0, s1)];
  return { opacity: mix(a0, a1), x, y, scale, transform: `translate(${x}px, ${y}px) scale(${scale})` };
}

export interface SleepOverlayLayout {
  left: number;
  top: number;
  fontSize: number;
  dx: number;
  dy: number;
  /** Animation delay of each letter. */
  delays: number[];
}

/** The letters start at two thirds across the visible pet, on its top edge. */
export function sleepOverlayLayout(box: Size, area: Rect | undefined, visible: Rect | null): SleepOverlayLayout {
  const a = area ?? DEFAULT_SLEEP_SYMBOL_AREA;
  const areaWidth = a.width * box.width;
  const areaHeight = a.height * box.height;
  const left = visible ? visible.x + (visible.width * 2) / 3 : (box.width * 2) / 3;
  const top = visible ? visible.y : 0;
  return {
    left,
    top,
    fontSize: Math.min(areaWidth, areaHeight) * 0.38 * 1.4,
    dx: areaWidth * 0.42,
    dy: -areaHeight * 0.7,
    delays: Array.from({ length: SLEEP_Z_COUNT }, (_, i) => SLEEP_Z_FIRST_DELAY_MS + i * SLEEP_Z_GAP_MS),
  };
}
