// Where a hide-and-seek peek lies on a screen edge, and the order the game's frames show in
// (the pet page's game and the actions tab's miniature of it).
import type { Point, Rect } from "@/types";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Fisher–Yates over 0..n-1, walking down from the last index. */
export function shuffledOrder(n: number, random: () => number): number[] {
  const out = Array.from({ length: n }, (_, i) => i);
  for (let i = n - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** Where the box lies for an edge: hidden just outside it, shown with 68 % inside. */
export function edgePlacement(
  screen: Rect,
  edge: number,
  position: number,
  sizeFactor: number,
  baseHeight: number,
  aspect: number,
): { rotation: number; width: number; height: number; hidden: Point; shown: Point } {
  const rotation = [90, -90, 180, 0][edge];
  let h = baseHeight * clamp(sizeFactor, 0.1, 5);
  let w = h * aspect;
  if (edge === 0 || edge === 1) [w, h] = [h, w];
  const k = Math.min(1, (screen.width * 0.85) / w, (screen.height * 0.85) / h);
  w *= k;
  h *= k;
  const q = clamp(position, 0, 1);
  const S = screen;
  let hidden: Point;
  let shown: Point;
  if (edge === 0) {
    hidden = { x: S.x - w, y: S.y + (S.height - h) * q };
    shown = { x: S.x - 0.32 * w, y: hidden.y };
  } else if (edge === 1) {
    hidden = { x: S.x + S.width, y: S.y + (S.height - h) * q };
    shown = { x: S.x + S.width - 0.68 * w, y: hidden.y };
  } else if (edge === 2) {
    hidden = { x: S.x + (S.width - w) * q, y: S.y - h };
    shown = { x: hidden.x, y: S.y - 0.32 * h };
  } else {
    hidden = { x: S.x + (S.width - w) * q, y: S.y + S.height };
    shown = { x: hidden.x, y: S.y + S.height - 0.68 * h };
  }
  return { rotation, width: w, height: h, hidden, shown };
}
