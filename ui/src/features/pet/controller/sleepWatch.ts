// `SleepWatch`: the idle time that puts the pet to sleep, whether it sleeps, the short guard after
// a wake-up click, and where on the sleeping pet its letters float from.
import type { Rect } from "@/types";
import { shouldFallAsleep } from "@/features/pet/utils/sleep";
import type { PetClock } from "@/lib/time";

export const WAKE_SUPPRESS_MS = 500;

export interface SleepConditions {
  sleepAfterSeconds: number;
  hasSleepLoop: boolean;
  dragging: boolean;
  startupEntrance: boolean;
  petRevealed: boolean;
}

export class SleepWatch {
  private sleeping = false;
  private lastInput: number;
  private wakeGuardUntil = 0;
  private letters: Rect | null = null;

  constructor(private readonly clock: PetClock) {
    this.lastInput = clock.now();
  }

  get asleep(): boolean {
    return this.sleeping;
  }

  get lastInputAt(): number {
    return this.lastInput;
  }

  /** The user did something with the pet: the idle time starts again. */
  noteInput(now = this.clock.now()): void {
    this.lastInput = now;
  }

  setAsleep(asleep: boolean): void {
    this.sleeping = asleep;
  }

  /** A click woke the pet: a second click right after it is not a double click. */
  wakeByClick(now: number): void {
    this.sleeping = false;
    this.lastInput = now;
    this.wakeGuardUntil = now + WAKE_SUPPRESS_MS;
  }

  /** Whether a double click at `now` still falls in the guard after a wake-up click. */
  guardsDoubleClick(now: number): boolean {
    return now < this.wakeGuardUntil;
  }

  /** A new package: awake, no guard, idle from now. */
  reset(now: number): void {
    this.sleeping = false;
    this.wakeGuardUntil = 0;
    this.lastInput = now;
  }

  isDue(now: number, c: SleepConditions): boolean {
    return shouldFallAsleep({ now, lastInputAt: this.lastInput, asleep: this.sleeping, ...c });
  }

  get letterRect(): Rect | null {
    return this.letters;
  }

  /** Returns true when the visible rectangle the letters follow changed. */
  setLetterRect(rect: Rect | null): boolean {
    const prev = this.letters;
    if (rect?.x === prev?.x && rect?.y === prev?.y && rect?.width === prev?.width && rect?.height === prev?.height)
      return false;
    this.letters = rect;
    return true;
  }
}
