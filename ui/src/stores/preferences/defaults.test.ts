import { describe, expect, it } from "vitest";
import type { Preferences } from "@/types";
import { defaultPreferences, normalizePreferences } from "./defaults";

const withFields = (fields: Record<string, unknown>) =>
  normalizePreferences({ ...defaultPreferences, ...fields } as Preferences);

describe("preference normalisation", () => {
  it.each([
    [0.8300000001, 0.84],
    [0.81, 0.82],
    [0.8, 0.8],
    [0.7, 0.7],
    [3, 1.5],
    [0.1, 0.5],
    [1.49, 1.5],
    [Number.NaN, 0.8],
    [undefined, 0.8],
  ])("scale %s becomes %s", (scale, expected) => {
    expect(withFields({ scale }).scale).toBe(expected);
  });

  it.each([
    [2, 5],
    [99999, 18000],
    [300.4, 300],
    [Number.POSITIVE_INFINITY, 5],
    [undefined, 5],
    ["600", 5],
  ])("sleepAfterSeconds %s becomes %s", (seconds, expected) => {
    expect(withFields({ sleepAfterSeconds: seconds }).sleepAfterSeconds).toBe(expected);
  });

  it("forces the sleep unit and keeps every other field as received", () => {
    const tasks = [{ id: "t", title: "x", note: "", dueAtMs: 0, createdAtMs: 0, enabled: true, done: false }];
    const out = withFields({ sleepUnit: "seconds", uiTheme: "dark", tasks, windowX: -40, locale: "xx" });
    expect(out.sleepUnit).toBe("minutes");
    expect(out.uiTheme).toBe("dark");
    expect(out.tasks).toBe(tasks);
    expect(out.windowX).toBe(-40);
    expect(out.locale).toBe("xx");
  });
});
