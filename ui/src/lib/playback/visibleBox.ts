// The box of a frame's clearly drawn pixels (alpha ≥ 32), which the sleep letters and the pet's
// menus follow.
import type { Rect } from "@/types";

export const VISIBLE_ALPHA = 32;

/** Bounding box (image pixels) of the pixels with alpha ≥ `threshold`; null when none. */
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
