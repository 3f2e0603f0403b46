import { describe, expect, it } from "vitest";
import { parseInterval, shownRules } from "./care";
import { clipFocusOfHash, navigationHash, tabOfHash } from "./routes";
import { displayAccelerator, platformModifierText, recordKey, type KeyLike } from "./shortcut";
import { focusRefreshDue } from "./startup";
import { monthGrid, nextFullHour, submitDraft, visibleTasks } from "./tasks";
import type { PetTask } from "@/types";

describe("hash → tab and clip focus", () => {
  it.each([
    ["", "pets", null],
    ["#/general", "general", null],
    ["#/care", "care", null],
    ["#/developer", "pets", null],
    ["#/tasks?x=1", "tasks", null],
    ["#/actions?clip=lick_paw", "actions", { clipKey: "lick_paw", nonce: "" }],
    ["#/actions?clip=sit%20down&t=7", "actions", { clipKey: "sit down", nonce: "7" }],
    ["#/actions?t=7", "actions", null],
    ["#/pets?clip=lick_paw", "pets", null],
  ])("%j", (hash, tab, focus) => {
    expect(tabOfHash(hash)).toBe(tab);
    expect(clipFocusOfHash(hash)).toEqual(focus);
  });
});

describe("navigation routes", () => {
  it.each([
    [{ tab: "tasks", clipKey: null, clipNonce: null }, "#/tasks"],
    [{ tab: "actions", clipKey: "lick paw", clipNonce: 42 }, "#/actions?clip=lick%20paw&t=42"],
    [{ tab: "actions", clipKey: "lick_paw", clipNonce: null }, "#/actions"],
    [{ tab: "developer", clipKey: null, clipNonce: null }, "#/pets"],
    [{ tab: "", clipKey: null, clipNonce: null }, null],
  ])("%j → %s", (req, hash) => {
    expect(navigationHash({ sequence: 1, ...req })).toBe(hash);
  });
});

describe("focus refresh rule", () => {
  const now = 10 * 86_400_000;
  it.each([
    [null, true],
    ["garbage", true],
    ["-5", true],
    [String(now - 86_400_000 + 60_000), false], // 23 h 59 min
    [String(now - 86_400_000), true], // 24 h
    [String(now), false],
    [String(now + 60_000), true], // a time in the future is unreadable
  ])("%s → %s", (stored, due) => {
    expect(focusRefreshDue(stored, now)).toBe(due);
  });
});

describe("next full hour", () => {
  it.each([
    [new Date(2026, 4, 3, 10, 0, 0, 0), new Date(2026, 4, 3, 11, 0)],
    [new Date(2026, 4, 3, 14, 20, 31, 5), new Date(2026, 4, 3, 15, 0)],
    [new Date(2026, 4, 3, 23, 30), new Date(2026, 4, 4, 0, 0)],
    [new Date(2026, 11, 31, 23, 59), new Date(2027, 0, 1, 0, 0)],
  ])("%s", (from, to) => {
    expect(nextFullHour(from.getTime())).toBe(to.getTime());
  });
});

describe("picker grid", () => {
  it.each([
    // March 2026 starts on a Sunday: six empty cells first
    [2026, 2, 6, 31],
    // February 2024 (leap year) starts on a Thursday
    [2024, 1, 3, 29],
    [2025, 1, 5, 28],
    // June 2026 starts on a Monday
    [2026, 5, 0, 30],
  ])("%i-%i", (year, month, lead, days) => {
    const cells = monthGrid(year, month);
    expect(cells.slice(0, lead).every((c) => c === null)).toBe(true);
    expect(cells[lead]).toBe(1);
    expect(cells.filter((c) => c !== null)).toHaveLength(days);
    expect(cells.length % 7).toBe(0);
  });
});

describe("tasks", () => {
  const task = (id: string, createdAtMs: number, done = false): PetTask => ({
    id,
    title: id,
    note: "",
    dueAtMs: 0,
    createdAtMs,
    enabled: false,
    done,
  });
  const draft = { editingId: null, title: "  Walk  ", note: " n ", remind: false, dueAtMs: 0 };
  const at1420 = new Date(2026, 4, 3, 14, 20).getTime();

  it("orders not done first, newest first, and hides done ones on request", () => {
    const list = [task("1", 1), task("3", 3, true), task("2", 2)];
    expect(visibleTasks(list, false).map((t) => t.id)).toEqual(["2", "1", "3"]);
    expect(visibleTasks(list, true).map((t) => t.id)).toEqual(["2", "1"]);
  });

  it.each([
    ["blank title adds nothing", { ...draft, title: "   " }, null],
    ["without Remind: no reminder even with a picked time", { ...draft, dueAtMs: 123 }, { enabled: false, dueAtMs: 0 }],
    [
      "Remind without a time: the next full hour",
      { ...draft, remind: true },
      { enabled: true, dueAtMs: nextFullHour(at1420) },
    ],
    ["Remind with a time", { ...draft, remind: true, dueAtMs: 5_000 }, { enabled: true, dueAtMs: 5_000 }],
  ])("%s", (_name, d, expected) => {
    const out = submitDraft([], d, at1420);
    if (expected === null) return expect(out).toBeNull();
    expect(out).toEqual([
      { id: `task-${at1420}`, title: "Walk", note: "n", done: false, createdAtMs: at1420, ...expected },
    ]);
  });

  it("an edit keeps the task's id, done flag and creation time", () => {
    const list = [{ ...task("a", 5, true) }, task("b", 6)];
    const out = submitDraft(list, { ...draft, editingId: "a" }, at1420);
    expect(out).toEqual([{ ...list[0], title: "Walk", note: "n", enabled: false, dueAtMs: 0 }, list[1]]);
  });
});

describe("reminder rules", () => {
  it.each([
    ["0", 1],
    ["2000", 1440],
    ["12.6", 13],
    [" 45 ", 45],
    ["abc", null],
    ["", null],
    ["  ", null],
    ["Infinity", null],
  ])("interval %j → %s", (text, minutes) => {
    expect(parseInterval(text)).toBe(minutes);
  });

  it("no stored rules shows the defaults; untouched default texts follow the language, edited ones stay", () => {
    expect(shownRules([], "en").map((r) => [r.id, r.enabled, r.minutes])).toEqual([
      ["move", true, 25],
      ["water", false, 45],
      ["eyes", false, 60],
    ]);
    const english = shownRules([], "en");
    const zh = shownRules([english[0], { ...english[1], message: "my own text" }], "zh");
    expect(zh[0].message).toBe(shownRules([], "zh")[0].message);
    expect(zh[0].message).not.toBe(english[0].message);
    expect(zh[1].message).toBe("my own text");
  });
});

describe("shortcut rules", () => {
  it.each([
    ["CommandOrControl+Shift+S", true, "Command+Shift+S"],
    ["CommandOrControl+Shift+S", false, "Control+Shift+S"],
    ["Command+Option+4", false, "Super+Alt+4"],
    ["Cmd+Alt+K", true, "Command+Option+K"],
    ["Ctrl+F5", false, "Control+F5"],
  ])("%s (mac %s) reads %s", (acc, mac, shown) => {
    expect(displayAccelerator(acc, mac)).toBe(shown);
  });

  const key = (k: Partial<KeyLike>): KeyLike => ({
    key: "x",
    code: "KeyX",
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...k,
  });
  it.each([
    ["Shift alone", key({ key: "Shift", code: "ShiftLeft", shiftKey: true }), { kind: "ignore" }],
    ["S alone", key({ key: "s", code: "KeyS" }), { kind: "needsModifier" }],
    ["Shift+S", key({ key: "S", code: "KeyS", shiftKey: true }), { kind: "needsModifier" }],
    ["Escape", key({ key: "Escape", code: "Escape", ctrlKey: true }), { kind: "cancel" }],
    [
      "Super+Shift+S",
      key({ key: "S", code: "KeyS", metaKey: true, shiftKey: true }),
      { kind: "done", accelerator: "Command+Shift+S" },
    ],
    [
      "Control+Alt+4",
      key({ key: "4", code: "Digit4", ctrlKey: true, altKey: true }),
      { kind: "done", accelerator: "Control+Option+4" },
    ],
    ["Control+F5", key({ key: "F5", code: "F5", ctrlKey: true }), { kind: "done", accelerator: "Control+F5" }],
  ])("%s", (_name, e, step) => {
    expect(recordKey(e)).toEqual(step);
  });

  it("the needs-modifier hint names Super and Alt off a Mac", () => {
    expect(platformModifierText("Press Command / Control / Option too", false)).toBe("Press Super / Control / Alt too");
    expect(platformModifierText("Press Command / Control / Option too", true)).toBe(
      "Press Command / Control / Option too",
    );
  });
});
