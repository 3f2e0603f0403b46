// Geometry of the pet window in CSS (logical) pixels: the sprite box, the hitbox in the window,
// the window size, the fit of a frame in the canvas and the wheel's scale steps.
import type { Rect } from "@/types";
import { SCALE_MAX, SCALE_MIN } from "@/stores/preferences/defaults";

export const WINDOW_MARGIN_SIDE = 24;
export const WINDOW_MARGIN_TOP = 16;
export const SCALE_STEP = 0.02;
export const DEFAULT_BOX = 256;

export interface Size {
  width: number;
  height: number;
}

/** The sprite box: the hitbox mirrored around its offset, times the scale, each side rounded. */
export function spriteBoxSize(hitbox: Rect | null, scale: number): Size {
  if (!hitbox) return { width: DEFAULT_BOX, height: DEFAULT_BOX };
  return {
    width: Math.round((2 * hitbox.x + hitbox.width) * scale),
    height: Math.round((2 * hitbox.y + hitbox.height) * scale),
  };
}

/** The window that holds a sprite box: 24 pixels each side and 16 above. */
export function windowSizeFor(box: Size): Size {
  return { width: box.width + 2 * WINDOW_MARGIN_SIDE, height: box.height + WINDOW_MARGIN_TOP };
}

/** The key of an applied window size, so the same size is not sent twice. */
export function windowSizeKey(box: Size): string {
  return `${box.width}x${box.height}x${WINDOW_MARGIN_TOP}`;
}

/** The sprite box in the window: centred horizontally, on the bottom edge. */
export function spriteBoxInWindow(inner: Size, box: Size): Rect {
  return { x: (inner.width - box.width) / 2, y: inner.height - box.height, width: box.width, height: box.height };
}

/** The hitbox in window coordinates; its y is measured upwards from the bottom of the box. */
export function hitboxInWindow(boxInWindow: Rect, hitbox: Rect, scale: number): Rect {
  return {
    x: Math.round(boxInWindow.x + hitbox.x * scale),
    y: Math.round(boxInWindow.y + boxInWindow.height - (hitbox.y + hitbox.height) * scale),
    width: Math.round(hitbox.width * scale),
    height: Math.round(hitbox.height * scale),
  };
}

export function insideRect(r: Rect, px: number, py: number): boolean {
  return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
}

/** The next scale for a wheel turn, or null when the turn changes nothing. */
export function nextWheelScale(current: number, deltaY: number): number | null {
  if (deltaY === 0 || !Number.isFinite(deltaY)) return null;
  const direction = deltaY < 0 ? 1 : -1;
  const snapped = Math.round(Math.round((current + direction * SCALE_STEP) / SCALE_STEP) * SCALE_STEP * 100) / 100;
  const next = Math.min(SCALE_MAX, Math.max(SCALE_MIN, snapped));
  return next === current ? null : next;
}

/** Where a frame is drawn in a box: scaled uniformly to fit, centred, touching the bottom edge. */
export function fitFrame(box: Size, natural: Size): Rect {
  const s = Math.min(box.width / natural.width, box.height / natural.height);
  const width = natural.width * s;
  const height = natural.height * s;
  return { x: (box.width - width) / 2, y: box.height - height, width, height };
}
