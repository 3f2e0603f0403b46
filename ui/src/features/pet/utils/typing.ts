// The typing companion's frame steps (its symbols: lib/playback/typingSymbols).

export const TYPING_IDLE_STOP_MS = 3000;
export const TYPING_CHECK_MS = 250;

/** The frame a pulse moves to. */
export function nextTypingIndex(index: number, frameCount: number): number {
  if (frameCount <= 0) return 0;
  return (Math.max(-1, index) + 1) % frameCount;
}
