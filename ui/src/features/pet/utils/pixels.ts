// Alpha tests on a frame's decoded pixels: presses count only on opaque pixels, and the
// visible box (menus, bubble, sleep letters) follows the pixels that are clearly drawn.
import type { Rect } from "@/types";

export const HIT_ALPHA = 16;
export const VISIBLE_ALPHA = 32;

export interface FramePixels {
  width: number;
  height: number;
  /** RGBA, row by row. */
  data: Uint8ClampedArray;
  /** Bounding box (image pixels) of the pixels with alpha ≥ 32; null when none. */
  visibleBounds: Rect | null;
}

export function alphaAt(p: FramePixels, x: number, y: number): number {
  return p.data[(y * p.width + x) * 4 + 3];
}

export function opaqueBounds(
  width: number,
  height: number,
  data: Uint8ClampedArray,
  threshold = VISIBLE_ALPHA,
): Rect | null {
  let minX = width;
  let minY = height;
  let maxX = -1;
  let maxY = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width * 4;
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3] >= threshold) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
    }
  }
  if (maxX < 0) return null;
  return { x: minX, y: minY, width: maxX - minX + 1, height: maxY - minY + 1 };
}

export function framePixels(width: number, height: number, data: Uint8ClampedArray): FramePixels {
  return { width, height, data, visibleBounds: opaqueBounds(width, height, data) };
}

/**
 * Whether a point (relative to the canvas, CSS pixels) lies on an opaque pixel of the frame
 * drawn in `drawn`. Unreadable pixels (`pixels` null) count as opaque inside the drawing.
 */
export function isOpaqueAt(
  drawn: Rect,
  natural: { width: number; height: number },
  pixels: FramePixels | null,
  x: number,
  y: number,
): boolean {
  if (drawn.width <= 0 || drawn.height <= 0) return false;
  if (x < drawn.x || y < drawn.y || x >= drawn.x + drawn.width || y >= drawn.y + drawn.height) return false;
  if (!pixels) return true;
  const ix = Math.min(pixels.width - 1, Math.floor(((x - drawn.x) / drawn.width) * natural.width));
  const iy = Math.min(pixels.height - 1, Math.floor(((y - drawn.y) / drawn.height) * natural.height));
  return alphaAt(pixels, ix, iy) >= HIT_ALPHA;
}

/** The visible box of a frame mapped into the canvas (CSS pixels), or null. */
export function visibleRectIn(
  drawn: Rect,
  natural: { width: number; height: number },
  pixels: FramePixels | null,
): Rect | null {
  const b = pixels?.visibleBounds;
  if (!b) return null;
  const sx = drawn.width / natural.width;
  const sy = drawn.height / natural.height;
  return { x: drawn.x + b.x * sx, y: drawn.y + b.y * sy, width: b.width * sx, height: b.height * sy };
}
