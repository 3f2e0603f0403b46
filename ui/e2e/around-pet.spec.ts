// The pet page's companions in Chromium under the fake bridge, on Playwright's clock: task alerts
// and warm reminders with their chimes, and the hide-and-seek game from its begin event to the
// window's restore.
import { describe, expect, it } from "vitest";
import { CommandError, watchProblems } from "./harness";
import { attachPetShell, FIXTURES, localClips, PET, petPreferences, phaseOf, until, type PetShell } from "./petHarness";
import { pageSession } from "./session";

const T0 = Date.UTC(2026, 9, 25, 0, 50, 0); // the night clocks go back in Europe
const MIN = 60_000;

const t = pageSession();

/** A recording stand-in for the page's audio output: counts the chimes started. */
function recordChimes(): void {
  class RecordingAudioContext {
    state = "running";
    currentTime = 0;
    destination = {};
    constructor() {
      const w = window as unknown as { __chimes?: number };
      w.__chimes = (w.__chimes ?? 0) + 1;
    }
    createGain() {
      const param = { setValueAtTime() {}, exponentialRampToValueAtTime() {} };
      return { gain: param, connect() {} };
    }
    createOscillator() {
      return { type: "", frequency: { setValueAtTime() {} }, connect() {}, start() {}, stop() {} };
    }
    resume() {
      return Promise.resolve();
    }
    close() {
      return Promise.resolve();
    }
  }
  Object.defineProperty(window, "AudioContext", { value: RecordingAudioContext, configurable: true });
}

const chimes = () => t.page.evaluate(() => (window as unknown as { __chimes?: number }).__chimes ?? 0);

async function openVisible(prefs = petPreferences(), clips?: unknown[]): Promise<PetShell> {
  await t.page.clock.install({ time: T0 });
  await t.page.addInitScript(recordChimes);
  // the interface language the preferences ask for is already the stored one (no reload)
  await t.page.addInitScript((code) => localStorage.setItem("i18nextLng", code), String(prefs.locale || "en"));
  const pet = await attachPetShell(t.page, prefs);
  if (clips) pet.shell.reply("list_local_action_clips", () => clips);
  await t.page.goto(`${t.server.origin}/index.html#/pet`);
  await until(async () => (await phaseOf(t.page)) === "waitingBoot");
  await pet.startupReady();
  await until(() => pet.shell.calls("save_pet_position").length === 1);
  await until(async () => (await phaseOf(t.page)) === "visible");
  return pet;
}

const spokenId = (call: { args: unknown }) => (call.args as { message: { id: string } }).message.id;

const spoken = (pet: PetShell, prefix: string) =>
  pet.shell
    .calls("show_pet_bubble")
    .map((c) => (c.args as { message: { id: string; text: string } }).message)
    .filter((m) => m.id.startsWith(prefix));

describe("reminders and task alerts", () => {
  it.each([
    ["en", "📝 Task reminder: Pay rent"],
    ["de", "📝 Aufgabenerinnerung: Pay rent"],
  ])("a task due at a set time speaks once (%s)", async (locale, text) => {
    const task = {
      id: "rent",
      title: "Pay rent",
      note: "",
      dueAtMs: T0 + 5 * MIN,
      createdAtMs: 0,
      enabled: true,
      done: false,
    };
    const pet = await openVisible(petPreferences({ locale, tasks: [task] }));
    expect(spoken(pet, "task-")).toEqual([]);
    await t.page.clock.fastForward(5 * MIN);
    await until(() => spoken(pet, "task-").length === 1);
    expect(spoken(pet, "task-")[0]).toEqual({ id: `task-rent-${T0 + 5 * MIN}`, text });
    // the wall clock set back an hour and forward again, then two hours later: nothing repeats
    await t.page.clock.setSystemTime(T0 - 55 * MIN);
    await t.page.clock.runFor(2000);
    await t.page.clock.setSystemTime(T0 + 20 * MIN);
    await t.page.clock.fastForward(2 * 60 * MIN);
    await t.page.clock.runFor(2000);
    expect(spoken(pet, "task-")).toHaveLength(1);
  });

  it("tasks due together speak one after another at once, each once, without a chime; the last stays", async () => {
    const due = T0 + 5 * MIN;
    const tasks = Array.from({ length: 40 }, (_, i) => ({
      id: `t${i}`,
      title: `Task ${i}`,
      note: "",
      dueAtMs: due,
      createdAtMs: i,
      enabled: true,
      done: false,
    }));
    const pet = await openVisible(petPreferences({ tasks }));
    await t.page.clock.fastForward(5 * MIN);
    // one a frame: all forty within a few seconds, not one every ten seconds
    await t.page.clock.runFor(5000);
    await until(() => spoken(pet, "task-").length === 40);
    expect(spoken(pet, "task-").map((m) => m.id)).toEqual(tasks.map((task) => `task-${task.id}-${due}`));
    // each replaced the one before, and the last stays: from the first task's bubble on, nothing hid
    // one (a hide of an earlier bubble may arrive before it)
    const bubbleCalls = pet.shell.invocations.filter(
      (i) => i.cmd === "hide_pet_bubble" || (i.cmd === "show_pet_bubble" && spokenId(i).startsWith("task-")),
    );
    const firstTask = bubbleCalls.findIndex((i) => i.cmd === "show_pet_bubble");
    expect(bubbleCalls.slice(firstTask).filter((i) => i.cmd === "hide_pet_bubble")).toEqual([]);
    expect(await chimes()).toBe(0);
  });

  it("the default move rule speaks at 25 and 50 minutes with a chime each; none with the sound off", async () => {
    const pet = await openVisible();
    const greeted = await chimes();
    expect(greeted).toBe(0);
    await t.page.clock.fastForward(25 * MIN - 10_000);
    await t.page.clock.runFor(1000);
    expect(spoken(pet, "warm-")).toEqual([]);
    await t.page.clock.fastForward(10_000);
    await until(() => spoken(pet, "warm-").length === 1);
    expect(spoken(pet, "warm-")[0].text).toBe("🚶 Time to stretch—take a short walk.");
    // a wall clock set back and forth leaves the schedule alone
    await t.page.clock.setSystemTime(T0 - 3 * 60 * MIN);
    await t.page.clock.fastForward(25 * MIN);
    await until(() => spoken(pet, "warm-").length === 2);
    expect(await chimes()).toBe(2);
    // two hours at once: the rule speaks once, not four times
    await t.page.clock.fastForward(2 * 60 * MIN);
    await until(() => spoken(pet, "warm-").length === 3);
    await t.page.clock.runFor(15_000);
    expect(spoken(pet, "warm-")).toHaveLength(3);
    expect(await chimes()).toBe(3);

    const quiet = await t.browser.context.newPage();
    await t.page.close();
    t.page = quiet;
    t.problems = watchProblems(t.page);
    const muted = await openVisible(petPreferences({ reminderSoundEnabled: false }));
    await t.page.clock.fastForward(25 * MIN);
    await until(() => spoken(muted, "warm-").length === 1);
    expect(await chimes()).toBe(0);
  });
});

describe("hide and seek", () => {
  const VIEWPORT = { x: 0, y: 0, width: 1000, height: 600 };
  const strip = (dir: string, count: number, broken = -1) => ({
    clipKey: "hide_seek",
    path: `${FIXTURES}/${dir}`,
    format: "webp",
    updatedAtMs: 1700000000000,
    fps: 8,
    width: 128,
    height: 128,
    frames: Array.from({ length: count }, (_, i) =>
      // a broken frame: a file that is there but is no image
      i === broken ? `${FIXTURES}/make-frames.mjs` : `${FIXTURES}/${dir}/frame_${String(i).padStart(3, "0")}.webp`,
    ),
  });

  async function openGame(hideSeek = strip("hide_seek", 9)) {
    const pet = await openVisible(petPreferences(), [...localClips(), hideSeek]);
    pet.shell
      .reply("enter_hide_seek", async () => {
        await t.page.setViewportSize({ width: VIEWPORT.width, height: VIEWPORT.height });
        return { viewport: VIEWPORT, original: { x: 100, y: 300, width: 253, height: 221 } };
      })
      .reply("exit_hide_seek", async () => {
        await t.page.setViewportSize({ width: 253, height: 221 });
        return null;
      });
    return pet;
  }

  const layer = () =>
    t.page.evaluate(() => {
      const box = document.querySelector<HTMLElement>(".hide-seek-sprite");
      if (!box) return null;
      const r = box.getBoundingClientRect();
      return { phase: box.dataset.phase, round: Number(box.dataset.round), x: r.x, y: r.y, w: r.width, h: r.height };
    });
  const spriteHidden = () =>
    t.page.evaluate(() => getComputedStyle(document.querySelector(".pet-sprite")!).visibility === "hidden");

  it("begins, is found by a mouse move near the peeking pet, and after nine rounds gives the window back", async () => {
    const pet = await openGame();
    await pet.shell.emit("hide-seek-begin", null, "pet");
    await until(() => pet.shell.calls("enter_hide_seek").length === 1);
    const { sessionId, petId, selectionRevision } = pet.shell.calls("enter_hide_seek")[0].args;
    expect(typeof sessionId).toBe("string");
    expect({ petId, selectionRevision }).toEqual(PET);
    await until(async () => (await layer()) !== null);
    expect(await spriteHidden()).toBe(true);

    await until(async () => (await layer())?.phase === "hold");
    if (process.env.TOVALIN_SHOTS_DIR)
      await t.page.screenshot({ path: `${process.env.TOVALIN_SHOTS_DIR}/hide-seek.png` });
    const box = (await layer())!;
    const cx = Math.min(Math.max(box.x + box.w / 2, 5), VIEWPORT.width - 5);
    const cy = Math.min(Math.max(box.y + box.h / 2, 5), VIEWPORT.height - 5);
    pet.cursor.x = cx;
    pet.cursor.y = cy;
    await until(async () => (await layer())?.phase === "hide");
    pet.cursor.x = cx + 40; // a later move that is not near anything
    pet.cursor.y = cy;

    // the rest of the rounds run out on the clock
    while (pet.shell.calls("exit_hide_seek").length === 0) {
      await t.page.clock.fastForward(2500);
      await t.page.clock.runFor(50);
    }
    expect(pet.shell.calls("exit_hide_seek")[0].args).toEqual({ sessionId });
    await until(async () => (await layer()) === null);
    await until(async () => !(await spriteHidden()));
  });

  it("a cancel mid-game restores the window; a failed restore is retried on the next cancel", async () => {
    const pet = await openGame();
    let failures = 1;
    pet.shell.reply("exit_hide_seek", () => {
      if (failures-- > 0) throw new CommandError("window busy");
      return null;
    });
    await pet.shell.emit("hide-seek-begin", null, "pet");
    await until(async () => (await layer()) !== null);
    const { sessionId } = pet.shell.calls("enter_hide_seek")[0].args;
    await pet.shell.emit("hide-seek-cancel", null, "pet");
    await until(() => pet.shell.calls("exit_hide_seek").length === 1);
    expect(await spriteHidden()).toBe(true);
    await pet.shell.emit("hide-seek-cancel", null, "pet");
    await until(() => pet.shell.calls("exit_hide_seek").length === 2);
    expect(pet.shell.calls("exit_hide_seek").map((c) => c.args)).toEqual([{ sessionId }, { sessionId }]);
    await until(async () => (await layer()) === null && !(await spriteHidden()));
    t.problems.length = 0; // the failed restore is written to the console on purpose
  });

  it.each([
    ["eight frames", strip("hide_seek_8", 8)],
    ["a broken frame", strip("hide_seek", 9, 4)],
  ])("a hide_seek clip with %s starts no game and the pet stays", async (name, clip) => {
    const pet = await openGame(clip);
    const warnings: string[] = [];
    t.page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    await pet.shell.emit("hide-seek-begin", null, "pet");
    if (name === "a broken frame") await until(() => warnings.some((w) => w.includes("[hide-seek] start failed")));
    await until(async () => !(await spriteHidden()));
    expect(pet.shell.calls("enter_hide_seek")).toHaveLength(0);
    expect(pet.shell.calls("exit_hide_seek")).toHaveLength(0);
    expect(await layer()).toBeNull();
    t.problems.length = 0; // a failed start is written to the console on purpose
  });
});
