// When the pet falls asleep, and where its "Z" letters float.
import type { Rect } from "@/types";
import type { Size } from "./geometry";
import { DEFAULT_SLEEP_SYMBOL_AREA } from "./runtimeConfig";

export interface SleepInputs {
  now: number;
  lastInputAt: number;
  sleepAfterSeconds: number;
  hasSleepLoop: boolean;
  dragging: boolean;
  startupEntrance: boolean;
  petRevealed: boolean;
  asleep: boolean;
}

export function shouldFallAsleep(i: SleepInputs): boolean {
  return (
    !i.asleep &&
    i.hasSleepLoop &&
    i.petRevealed &&
    !i.startupEntrance &&
    !i.dragging &&
    i.now - i.lastInputAt >= Math.max(0, i.sleepAfterSeconds) * 1000
  );
}

export const SLEEP_Z_COUNT = 3;
export const SLEEP_Z_FIRST_DELAY_MS = 400;
export const SLEEP_Z_GAP_MS = 800;
export const SLEEP_Z_START_SCALE = 0.35 / 1.4;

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
