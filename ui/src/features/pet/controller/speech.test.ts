// The speech unit on a hand-driven monotonic clock and a separate wall clock, one frame a second.
import { describe, expect, it } from "vitest";
import { defaultPreferences } from "@/stores/preferences/defaults";
import type { PetTask, Preferences } from "@/types";
import { PetSpeech } from "./speech";

const START_WALL = Date.UTC(2026, 2, 29, 0, 30); // a night with a daylight-saving change in Europe
const MIN = 60_000;

function rig(prefs: Partial<Preferences> = {}) {
  const state = { mono: 0, wall: START_WALL, revealed: true, entrance: false, allowed: true };
  let current: Preferences = { ...defaultPreferences, warmReminderRules: [], tasks: [], ...prefs };
  const timers = new Map<number, { at: number; fn: () => void }>();
  let nextId = 1;
  const shown: string[] = [];
  const texts: string[] = [];
  let chimes = 0;
  let onSpeak: (p: unknown) => void = () => undefined;
  let onHidden: (p: unknown) => void = () => undefined;
  const speech = new PetSpeech({
    api: {
      showPetBubble: async (_anchor, m) => {
        shown.push(m.id);
        texts.push(m.text);
      },
      hidePetBubble: async () => undefined,
      onSpeak: (h) => ((onSpeak = h), () => undefined),
      onBubbleHidden: (h) => ((onHidden = h), () => undefined),
    },
    prefs: () => current,
    locale: () => (current.locale === "de" ? "de" : "en"),
    clock: { now: () => state.mono, wall: () => state.wall },
    scheduler: {
      setTimeout: (fn, ms) => (timers.set(nextId, { at: state.mono + ms, fn }), nextId++),
      clearTimeout: (id) => void (id !== undefined && timers.delete(id)),
      setInterval: () => 0,
      clearInterval: () => undefined,
      requestFrame: () => 0,
      cancelFrame: () => undefined,
      defer: (fn) => fn(),
    },
    random: () => 0,
    chime: () => void chimes++,
    trace: () => undefined,
  });
  speech.attach({
    petRevealed: () => state.revealed,
    startupEntrance: () => state.entrance,
    anchor: () => ({ left: 0, top: 0, width: 10, height: 10 }),
    alertsAllowed: () => state.allowed,
  });
  const frame = () => {
    for (const [id, timer] of [...timers]) {
      if (timer.at <= state.mono && timers.delete(id)) timer.fn();
    }
    speech.fireDue(state.entrance);
  };
  return {
    state,
    speech,
    shown,
    texts,
    chimes: () => chimes,
    setPrefs: (p: Partial<Preferences>) => (current = { ...current, ...p }),
    speak: (text: string) => onSpeak(text),
    dismiss: () => onHidden(null),
    /** Runs frames one second apart; both clocks move together. */
    run(ms: number) {
      for (let t = 0; t < ms; t += 1000) {
        state.mono += 1000;
        state.wall += 1000;
        frame();
      }
    },
    /** The wall clock jumps; the monotonic clock does not. */
    jumpWall(ms: number) {
      state.wall += ms;
      frame();
    },
    /** The machine slept: both clocks jump, then one frame. */
    sleep(ms: number) {
      state.mono += ms;
      state.wall += ms;
      frame();
    },
  };
}

const task = (id: string, dueAtMs: number, over: Partial<PetTask> = {}): PetTask => ({
  id,
  title: `Task ${id}`,
  note: "",
  dueAtMs,
  createdAtMs: 0,
  enabled: true,
  done: false,
  ...over,
});

const warm = (ids: string[]) => ids.filter((id) => id.startsWith("warm-")).map((id) => id.split("-")[1]);

describe("warm reminders", () => {
  it("speaks the default move rule at 25 and 50 minutes with a chime each, nothing else", () => {
    const r = rig();
    r.run(25 * MIN - 1000);
    expect(r.shown).toEqual([]);
    r.run(1000);
    expect(warm(r.shown)).toEqual(["move"]);
    r.run(25 * MIN);
    expect(warm(r.shown)).toEqual(["move", "move"]);
    expect(r.chimes()).toBe(2);
    expect(r.texts[0]).toBe("🚶 Time to stretch—take a short walk.");
  });

  it("stays silent with the sound off, and speaks all the same", () => {
    const r = rig({ reminderSoundEnabled: false });
    r.run(25 * MIN);
    expect(warm(r.shown)).toEqual(["move"]);
    expect(r.chimes()).toBe(0);
  });

  it("keeps its schedule when the wall clock is set back or forth", () => {
    const r = rig();
    r.run(10 * MIN);
    r.jumpWall(-3 * 60 * MIN);
    r.run(10 * MIN);
    r.jumpWall(+5 * 60 * MIN);
    r.run(5 * MIN - 1000);
    expect(r.shown).toEqual([]);
    r.run(1000);
    expect(warm(r.shown)).toEqual(["move"]);
  });

  it("fires each due rule once after a long sleep, in consecutive frames in list order, then on schedule", () => {
    const r = rig({
      warmReminderRules: [
        { id: "move", enabled: true, minutes: 25, message: "walk" },
        { id: "sip", enabled: true, minutes: 30, message: "sip" },
      ],
    });
    r.sleep(2 * 60 * MIN);
    expect(warm(r.shown)).toEqual(["move"]);
    r.run(1000);
    expect(warm(r.shown)).toEqual(["move", "sip"]); // the later one replaces the earlier at once
    expect(r.speech.currentId).toMatch(/^warm-sip-/);
    r.run(10 * MIN);
    expect(warm(r.shown)).toEqual(["move", "sip"]);
    r.run(15 * MIN);
    expect(warm(r.shown)).toEqual(["move", "sip", "move"]);
  });

  it("a rule added after its interval has passed fires on the next frame", () => {
    const r = rig({ warmReminderRules: [{ id: "a", enabled: false, minutes: 1, message: "a" }] });
    r.run(5 * MIN);
    r.setPrefs({ warmReminderRules: [{ id: "a", enabled: true, minutes: 1, message: "a" }] });
    r.run(1000);
    expect(warm(r.shown)).toEqual(["a"]);
  });
});

describe("task alerts", () => {
  it("a task due at a given time speaks once, in the interface language", () => {
    const r = rig({ tasks: [task("t", START_WALL + 3 * MIN)], locale: "de" });
    r.run(3 * MIN - 1000);
    expect(r.shown).toEqual([]);
    r.run(1000);
    expect(r.shown).toEqual([`task-t-${START_WALL + 3 * MIN}`]);
    expect(r.texts[0]).toBe("📝 Aufgabenerinnerung: Task t");
    expect(r.chimes()).toBe(0); // only warm reminders chime
    r.run(30 * 1000);
    r.jumpWall(-60 * MIN);
    r.run(2 * MIN);
    r.jumpWall(+60 * MIN);
    r.run(2 * MIN);
    expect(r.shown.filter((id) => id.startsWith("task-"))).toHaveLength(1);
  });

  it("a wall-clock jump past the due time speaks it once", () => {
    const due = START_WALL + 6 * 60 * MIN;
    const r = rig({ tasks: [task("t", due)] });
    r.run(2000);
    r.jumpWall(7 * 60 * MIN);
    expect(r.shown).toEqual([`task-t-${due}`]);
  });

  it.each([
    ["marked done", { done: true }, 0],
    ["reminder turned off", { enabled: false }, 0],
    ["moved later", { dueAtMs: START_WALL + 8 * MIN }, 1],
  ])("a task %s before its time", (_name, change, spokenLater) => {
    const r = rig({ tasks: [task("t", START_WALL + 4 * MIN)] });
    r.run(2 * MIN);
    r.setPrefs({ tasks: [task("t", START_WALL + 4 * MIN, change)] });
    r.run(5 * MIN);
    expect(r.shown).toEqual([]);
    r.run(4 * MIN);
    expect(r.shown.length).toBe(spokenLater);
  });

  it("moving an alerted task to a later time alerts it again then", () => {
    const r = rig({ tasks: [task("t", START_WALL + MIN)] });
    r.run(2 * MIN);
    r.setPrefs({ tasks: [task("t", START_WALL + 5 * MIN)] });
    r.run(3 * MIN);
    expect(r.shown).toEqual([`task-t-${START_WALL + MIN}`, `task-t-${START_WALL + 5 * MIN}`]);
  });

  it("tasks that fell due during a sleep each speak once, one a frame in list order, the last left on show", () => {
    const r = rig({ tasks: [task("a", START_WALL + 10 * MIN), task("b", START_WALL + 20 * MIN), task("c", 0)] });
    r.sleep(2 * 60 * MIN);
    // the move rule comes first, then one task a frame, each replacing the one before
    expect(r.shown.map((id) => id.split("-").slice(0, 2).join("-"))).toEqual(["warm-move"]);
    r.run(1000);
    r.run(1000);
    r.run(20_000);
    expect(r.shown.map((id) => id.split("-").slice(0, 2).join("-"))).toEqual(["warm-move", "task-a", "task-b"]);
    expect(r.chimes()).toBe(1);
  });

  it("500 tasks due together are each spoken once, one a frame, and nothing waits behind them", () => {
    const due = START_WALL + MIN;
    const tasks = Array.from({ length: 500 }, (_, i) => task(`n${i}`, due));
    const r = rig({ tasks, reminderSoundEnabled: true });
    r.run(MIN);
    for (let i = 1; i < 500; i++) r.jumpWall(0);
    expect(r.shown).toHaveLength(500);
    expect(new Set(r.shown).size).toBe(500);
    expect(r.speech.currentId).toBe(`task-n499-${due}`);
    expect(r.chimes()).toBe(0);
    r.jumpWall(0);
    expect(r.shown).toHaveLength(500);
  });

  it("waits while the pet is hidden or a game runs, and speaks when it is back", () => {
    const r = rig({ tasks: [task("t", START_WALL + MIN)] });
    r.state.allowed = false;
    r.run(30 * MIN);
    expect(r.shown).toEqual([]);
    r.state.allowed = true;
    r.run(1000);
    expect(r.shown.map((id) => id.split("-")[0])).toEqual(["warm"]);
    r.run(1000);
    expect(r.shown.map((id) => id.split("-")[0])).toEqual(["warm", "task"]);
  });

  it("a notice replaces an alert at once, and the next due alert replaces the notice", () => {
    const r = rig({ tasks: [task("a", START_WALL + MIN), task("b", START_WALL + MIN)] });
    r.run(MIN);
    r.speak("Screenshot saved");
    expect(r.shown.map((id) => id.split("-")[0])).toEqual(["task", "notice"]);
    r.run(1000);
    expect(r.shown.map((id) => id.split("-").slice(0, 2).join("-"))).toEqual([
      "task-a",
      expect.stringMatching(/^notice/),
      "task-b",
    ]);
  });
});

describe("speech before the pet is shown", () => {
  it("tasks due behind the entrance: the last of them speaks after it, in place of the greeting", () => {
    const r = rig({ tasks: [task("a", START_WALL - MIN), task("b", START_WALL - MIN)] });
    r.state.revealed = false;
    r.state.entrance = true;
    r.run(5000);
    expect(r.shown).toEqual([]);
    expect(r.speech.pendingId).toBe(`task-b-${START_WALL - MIN}`);
    r.state.revealed = true;
    r.state.entrance = false;
    r.speech.greet();
    expect(r.shown).toEqual([`task-b-${START_WALL - MIN}`]);
    r.run(10_000);
    expect(r.shown).toEqual([`task-b-${START_WALL - MIN}`]);
  });

  it("of several speeches asked for before the reveal only the last is spoken; otherwise a greeting", () => {
    const r = rig();
    r.state.revealed = false;
    r.speak("one");
    r.speak("two");
    r.state.revealed = true;
    r.speech.greet();
    expect(r.texts).toEqual(["two"]);
    const g = rig();
    g.speech.greet();
    expect(g.shown[0]).toMatch(/^hello-/);
    g.speech.greet();
    expect(g.shown).toHaveLength(1);
  });
});

it("clicking twice within 30 s speaks one line and hides it on the second click", () => {
  const r = rig();
  r.speech.speakLine("click");
  expect(r.shown).toEqual(["click-1"]);
  r.run(5000);
  r.speech.speakLine("click");
  expect(r.speech.currentId).toBeNull();
  r.run(30_000);
  r.speech.speakLine("doubleClick");
  expect(r.shown).toEqual(["click-1", "doubleClick-2"]);
});
