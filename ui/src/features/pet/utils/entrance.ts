// The entrance glide: the window eases from its start point to its saved place.
export const GLIDE_MS = 880;

/** Ease-out cubic progress of the glide at `elapsed` milliseconds. */
export function glideProgress(elapsed: number): number {
  const t = Math.min(1, Math.max(0, elapsed / GLIDE_MS));
  return 1 - (1 - t) ** 3;
}

export function glidePoint(start: { x: number; y: number }, end: { x: number; y: number }, p: number) {
  return { x: start.x + (end.x - start.x) * p, y: start.y + (end.y - start.y) * p };
}
