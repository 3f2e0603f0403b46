import { describe, expect, it } from "vitest";
import { t } from "@/lib/i18n";
import type { PetTask, WarmReminderRule } from "@/types";
import { dueRule, dueTask, effectiveRules, normalizeRules, startupGreetings, taskSpeech } from "./reminders";

const rule = (over: Partial<WarmReminderRule>): WarmReminderRule => ({
  id: "r",
  enabled: true,
  minutes: 10,
  message: "Stand up",
  ...over,
});

const task = (over: Partial<PetTask>): PetTask => ({
  id: "t1",
  title: "Call Sam",
  note: "",
  dueAtMs: 5000,
  createdAtMs: 0,
  enabled: true,
  done: false,
  ...over,
});

describe("reminder rules", () => {
  it("falls back to the three defaults of the language when none are stored", () => {
    const en = effectiveRules([], "en");
    expect(en.map((r) => [r.id, r.enabled, r.minutes])).toEqual([
      ["move", true, 25],
      ["water", false, 45],
      ["eyes", false, 60],
    ]);
    expect(en[0].message).toBe("🚶 Time to stretch—take a short walk.");
    expect(effectiveRules([], "de")[0].message).toBe(t("dialogue_warm_move", {}, "de"));
  });

  it("speaks an untouched default text in the interface language, an edited one as written", () => {
    const stored = [
      rule({ id: "move", message: t("dialogue_warm_move", {}, "zh") }),
      rule({ id: "water", message: "my own water text" }),
      rule({ id: "custom", message: t("dialogue_warm_eyes", {}, "zh") }),
    ];
    const [move, water, custom] = effectiveRules(stored, "en");
    expect(move.message).toBe("🚶 Time to stretch—take a short walk.");
    expect(water.message).toBe("my own water text");
    expect(custom.message).toBe(t("dialogue_warm_eyes", {}, "zh"));
  });

  it.each([
    [
      "keeps the first five",
      Array.from({ length: 7 }, (_, i) => rule({ id: `r${i}` })),
      (out: WarmReminderRule[]) => expect(out.map((r) => r.id)).toEqual(["r0", "r1", "r2", "r3", "r4"]),
    ],
    [
      "names an empty id by position",
      [rule({}), rule({ id: "" })],
      (out: WarmReminderRule[]) => expect(out[1].id).toBe("reminder-2"),
    ],
    [
      "repairs minutes",
      [0, -3, Number.NaN, Infinity, 7.6].map((minutes, i) => rule({ id: `m${i}`, minutes })),
      (out: WarmReminderRule[]) => expect(out.map((r) => r.minutes)).toEqual([25, 25, 25, 25, 8]),
    ],
    [
      "puts an emoji by position in front unless one leads",
      [
        rule({ message: "  walk  " }),
        rule({ message: "drink" }),
        rule({ message: "🌞 sun" }),
        rule({}),
        rule({}),
        rule({}),
      ],
      (out: WarmReminderRule[]) =>
        expect(out.map((r) => r.message)).toEqual(["🚶 walk", "💧 drink", "🌞 sun", "🌱 Stand up", "💫 Stand up"]),
    ],
  ])("normalisation %s", (_name, input, check) => check(normalizeRules(input)));

  it("fires the first due enabled rule counted from its last firing or the start", () => {
    const rules = [
      rule({ id: "a", minutes: 10, enabled: false }),
      rule({ id: "b", minutes: 10 }),
      rule({ id: "c", minutes: 5 }),
    ];
    expect(dueRule(rules, new Map(), 0, 4 * 60_000)).toBeNull();
    expect(dueRule(rules, new Map(), 0, 5 * 60_000)?.id).toBe("c");
    expect(dueRule(rules, new Map(), 0, 10 * 60_000)?.id).toBe("b");
    expect(dueRule(rules, new Map([["b", 9 * 60_000]]), 0, 10 * 60_000)?.id).toBe("c");
  });
});

describe("task alerts", () => {
  it.each([
    ["due and on", task({}), 5000, true],
    ["not yet due", task({}), 4999, false],
    ["without a due time", task({ dueAtMs: 0 }), 9e12, false],
    ["done", task({ done: true }), 9000, false],
    ["reminder off", task({ enabled: false }), 9000, false],
  ])("%s", (_name, item, now, due) => {
    expect(dueTask([item], new Set(), now) !== null).toBe(due);
  });

  it("alerts a key once; a moved due time is a new key", () => {
    const alerted = new Set(["t1:5000"]);
    expect(dueTask([task({})], alerted, 9000)).toBeNull();
    expect(dueTask([task({ dueAtMs: 8000 })], alerted, 9000)?.dueAtMs).toBe(8000);
  });

  it("speaks the title in the language, with the task's id", () => {
    expect(taskSpeech(task({}), "en")).toEqual({ id: "task-t1-5000", text: "📝 Task reminder: Call Sam" });
    expect(taskSpeech(task({}), "de").text).toBe(t("tasks_reminder_speech", { title: "Call Sam" }, "de"));
    expect(taskSpeech(task({}), "de").text).toContain("Call Sam");
  });
});

it("greets in English from the first five lines only, in other languages from all twenty", () => {
  expect(startupGreetings("en")).toHaveLength(5);
  expect(startupGreetings("en")[0]).toBe(t("dialogue_startup_01", {}, "en"));
  expect(startupGreetings("fr")).toHaveLength(20);
});
