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

/** An image's RGBA pixels, read through a scratch canvas kept off the page; null when the image
 * is empty or cannot be read (a tainted image). */
export function imageRgba(image: HTMLImageElement): { width: number; height: number; data: Uint8ClampedArray } | null {
  const w = image.naturalWidth;
  const h = image.naturalHeight;
  if (w <= 0 || h <= 0) return null;
  try {
    const scratch = document.createElement("canvas");
    scratch.width = w;
    scratch.height = h;
    const ctx = scratch.getContext("2d", { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(image, 0, 0);
    return { width: w, height: h, data: ctx.getImageData(0, 0, w, h).data };
  } catch {
    return null;
  }
}
