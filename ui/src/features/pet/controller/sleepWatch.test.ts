// SleepWatch on fake time: when the pet is due to sleep, and the guard after a wake-up click.
import { describe, expect, it } from "vitest";
import { FakeTime } from "@/testing/fakeTime";
import { SleepWatch, WAKE_SUPPRESS_MS, type SleepConditions } from "./sleepWatch";

const calm: SleepConditions = {
  sleepAfterSeconds: 5,
  hasSleepLoop: true,
  dragging: false,
  startupEntrance: false,
  petRevealed: true,
};

describe("sleep watch", () => {
  it("is due once the idle time ran out since the last input, and not while asleep", () => {
    const time = new FakeTime();
    const sleep = new SleepWatch(time.clock);
    expect(sleep.isDue(time.now + 4999, calm)).toBe(false);
    expect(sleep.isDue(time.now + 5000, calm)).toBe(true);
    sleep.noteInput(time.now + 3000);
    expect(sleep.isDue(time.now + 5000, calm)).toBe(false);
    expect(sleep.isDue(time.now + 8000, calm)).toBe(true);
    expect(sleep.isDue(time.now + 8000, { ...calm, hasSleepLoop: false })).toBe(false);
    sleep.setAsleep(true);
    expect(sleep.isDue(time.now + 8000, calm)).toBe(false);
  });

  it("a wake-up click wakes, restarts the idle time and guards against a double click", () => {
    const time = new FakeTime();
    const sleep = new SleepWatch(time.clock);
    sleep.setAsleep(true);
    sleep.wakeByClick(2000);
    expect(sleep.asleep).toBe(false);
    expect(sleep.lastInputAt).toBe(2000);
    expect(sleep.guardsDoubleClick(2000 + WAKE_SUPPRESS_MS - 1)).toBe(true);
    expect(sleep.guardsDoubleClick(2000 + WAKE_SUPPRESS_MS)).toBe(false);
    sleep.reset(2100);
    expect(sleep.guardsDoubleClick(2200)).toBe(false);
    expect(sleep.lastInputAt).toBe(2100);
  });

  it("reports a change of the letters' rectangle only when it moved", () => {
    const sleep = new SleepWatch(new FakeTime().clock);
    const rect = { x: 1, y: 2, width: 3, height: 4 };
    expect(sleep.setLetterRect(rect)).toBe(true);
    expect(sleep.setLetterRect({ ...rect })).toBe(false);
    expect(sleep.setLetterRect(null)).toBe(true);
    expect(sleep.setLetterRect(null)).toBe(false);
  });
});
