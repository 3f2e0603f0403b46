// When the pet falls asleep (its letters: lib/playback/sleepOverlay).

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
