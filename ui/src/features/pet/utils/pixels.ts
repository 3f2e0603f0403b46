// Alpha tests on a frame's decoded pixels: presses count only on opaque pixels, and the
// visible box (menus, bubble, sleep letters) follows the pixels that are clearly drawn.
import { opaqueBounds } from "@/lib/playback/visibleBox";
import type { Rect } from "@/types";

export const HIT_ALPHA = 16;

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

/**
 * The frame's hit pixels (alpha ≥ 16) as bands of whole image rows: [x0, y0, x1, y1] each (ends
 * exclusive), one per run of a row, a band growing downwards while the next rows have the same
 * runs. Worked out once per frame and kept with its pixels.
 */
const bandCache = new WeakMap<FramePixels, Int32Array>();

export function hitBands(p: FramePixels): Int32Array {
  const cached = bandCache.get(p);
  if (cached) return cached;
  const out: number[] = [];
  let open: number[] = []; // the bands still growing: [start index into out] per run of the last row
  let lastRuns: number[] = [];
  for (let y = 0; y < p.height; y++) {
    const runs: number[] = [];
    const row = y * p.width * 4;
    let start = -1;
    for (let x = 0; x <= p.width; x++) {
      const hit = x < p.width && p.data[row + x * 4 + 3] >= HIT_ALPHA;
      if (hit && start < 0) start = x;
      else if (!hit && start >= 0) {
        runs.push(start, x);
        start = -1;
      }
    }
    const same = runs.length === lastRuns.length && runs.every((v, i) => v === lastRuns[i]);
    if (same) {
      for (const at of open) out[at + 3] = y + 1;
    } else {
      open = [];
      for (let i = 0; i < runs.length; i += 2) {
        open.push(out.length);
        out.push(runs[i], y, runs[i + 1], y + 1);
      }
      lastRuns = runs;
    }
  }
  const bands = Int32Array.from(out);
  bandCache.set(p, bands);
  return bands;
}

/**
 * The rectangles of whole pixels (x, y, width, height flat, in the coordinates `drawn` is given in)
 * where the frame drawn in `drawn` counts as opaque, as `isOpaqueAt` decides it: each pixel
 * belongs to the image pixel under its centre. The whole drawing when its pixels are unreadable.
 */
export function hitRegionIn(
  drawn: Rect,
  natural: { width: number; height: number },
  pixels: FramePixels | null,
): number[] {
  if (drawn.width <= 0 || drawn.height <= 0 || natural.width <= 0 || natural.height <= 0) return [];
  const sx = drawn.width / natural.width;
  const sy = drawn.height / natural.height;
  // image column (row) n starts at the first whole pixel whose centre lies at or past its edge
  const edgeX = (n: number) => Math.ceil(drawn.x + n * sx - 0.5);
  const edgeY = (n: number) => Math.ceil(drawn.y + n * sy - 0.5);
  if (!pixels) {
    const x = edgeX(0);
    const y = edgeY(0);
    return [x, y, edgeX(natural.width) - x, edgeY(natural.height) - y];
  }
  const bands = hitBands(pixels);
  const out: number[] = [];
  for (let i = 0; i < bands.length; i += 4) {
    const x = edgeX(bands[i]);
    const y = edgeY(bands[i + 1]);
    const w = edgeX(bands[i + 2]) - x;
    const h = edgeY(bands[i + 3]) - y;
    if (w > 0 && h > 0) out.push(x, y, w, h);
  }
  return out;
}
