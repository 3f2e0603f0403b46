import { describe, expect, it, vi } from "vitest";
import { settle } from "@/testing/async";
import { FakeTime } from "@/testing/fakeTime";
import { createActionStateStore, type ActionState } from "@/stores/library/store";
import type { BasicsBatch } from "@/features/control-panel/utils/adoption";
import { COMPLETE_LINGER_MS, STALL_THRESHOLD_MS, createAdoption, type StallReport } from "./adoption";
import { createPetsTabStore } from "./pets";

type Teach = (key: string) => unknown;

/** An adoption over fakes: local clips per pet, scripted teach replies, recorded saves. */
function setup(opts: { teach?: Teach; free?: boolean; installed?: boolean } = {}) {
  const time = new FakeTime();
  const local = new Map<string, Set<string>>();
  const clipsOf = (petId: string) => local.get(petId) ?? local.set(petId, new Set()).get(petId)!;
  const saves: BasicsBatch[] = [];
  const taught: string[] = [];
  const reports: StallReport[] = [];
  let stored: BasicsBatch | null = null;
  const library = {
    refreshInstalledPets: vi.fn(async () => []),
    refreshClips: vi.fn(async () => undefined),
    installedClipKeysFor: (petId: string) => [...clipsOf(petId)],
  };
  const actionStates = createActionStateStore(
    { listActionStates: async () => [], onActionStateChanged: () => () => undefined },
    { refreshClips: async () => undefined },
  );
  const teach: Teach = opts.teach ?? ((key) => ({ petId: "p1", actionKey: key, phase: "generating" }));
  const pets = createPetsTabStore();
  const adoption = createAdoption({
    api: {
      adoptPet: vi.fn(async (petId: string) => ({ petId, basicsBatch: null as unknown })),
      saveAdoptionBasicsBatch: async (batch: unknown) => {
        saves.push(structuredClone(batch as BasicsBatch));
        stored = structuredClone(batch as BasicsBatch);
      },
      getAdoptionBasicsBatch: async () => stored,
      teachAction: async (args) => {
        taught.push(`${args.petId}:${args.actionKey}`);
        return teach(args.actionKey);
      },
    },
    library,
    actionStates,
    pets,
    listed: () => true,
    installed: () => opts.installed ?? false,
    freePublic: () => opts.free ?? false,
    displayName: () => "",
    time: { wall: time.clock.wall, setTimeout: time.setTimeout, clearTimeout: time.clearTimeout },
    reportWarning: (r) => reports.push(r),
    debug: () => undefined,
  });
  /** The back end settles a key: ready installs its clip, failed does not. */
  const settleKey = (petId: string, key: string, phase: "ready" | "failed", error?: string) => {
    if (phase === "ready") clipsOf(petId).add(key);
    actionStates.applyActionState({ petId, actionKey: key, phase, error } as ActionState);
  };
  const record = (petId = "p1") => adoption.getState().learning[petId];
  return { time, local: clipsOf, saves, taught, reports, adoption, actionStates, settleKey, record, pets, library };
}

const batchOf = (clipKeys: string[], petId = "p1"): BasicsBatch => ({
  batchId: `b-${petId}`,
  petId,
  clipKeys,
  currentClipKey: null,
  itemResults: Object.fromEntries(clipKeys.map((k) => [k, "pending"])),
  status: "active",
  createdAtMs: 1,
});

describe("the basics run", () => {
  it("a failing key does not stop the batch; it ends failed, and Try again teaches only what is not local", async () => {
    const s = setup({
      teach: (key) => {
        if (key === "typing") throw { kind: "network" };
        return { petId: "p1", actionKey: key, phase: "generating" };
      },
    });
    s.local("p1").add("sit_idle");
    s.adoption.startBatch("p1", batchOf(["sit_idle", "typing", "hide_seek", "lick_paw"]));
    await settle();
    expect(s.record().steps.find((x) => x.clipKey === "sit_idle")?.step).toBe("done");
    expect(s.record().currentClipKey).toBe("hide_seek");
    s.settleKey("p1", "hide_seek", "ready");
    await settle();
    expect(s.record().currentClipKey).toBe("lick_paw");
    // the clip of lick_paw arrives, but its state fails: the error counts
    s.settleKey("p1", "lick_paw", "failed", "model busy");
    await settle();
    expect(s.taught).toEqual(["p1:typing", "p1:hide_seek", "p1:lick_paw"]);
    expect(s.record()).toMatchObject({
      phase: "failed",
      error: "model busy",
      autoMode: false,
      currentClipKey: null,
      done: 1,
    });
    const last = s.saves.at(-1)!;
    expect([last.status, last.currentClipKey, last.itemResults]).toEqual([
      "failed",
      null,
      { sit_idle: "pending", typing: "failed", hide_seek: "done", lick_paw: "failed" },
    ]);

    // meanwhile lick_paw got installed after all: the retry teaches typing only
    s.local("p1").add("lick_paw");
    s.taught.length = 0;
    const before = s.saves.length;
    await s.adoption.retryLearning("p1");
    expect(s.saves[before]).toMatchObject({
      status: "active",
      currentClipKey: null,
      itemResults: { sit_idle: "pending", typing: "pending", hide_seek: "done", lick_paw: "pending" },
    });
    expect(s.taught).toEqual(["p1:typing"]);
    expect(s.record()).toMatchObject({
      phase: "failed",
      error: "Network error. Check your connection and try again.",
    });
    expect(s.saves.at(-1)?.itemResults).toMatchObject({ lick_paw: "pending", typing: "failed" });
  });

  it("a key answered ready counts at once; the last key completes the batch and the record goes 1.6 s later", async () => {
    const s = setup({
      teach: (key) => {
        s.local("p1").add(key);
        return { petId: "p1", actionKey: key, phase: "ready" };
      },
    });
    s.adoption.startBatch("p1", batchOf(["sit_idle", "sleep_loop"]));
    await settle();
    expect(s.record()).toMatchObject({ phase: "complete", finished: true, done: 2, error: null });
    expect(s.saves.at(-1)?.status).toBe("complete");
    await s.time.advance(COMPLETE_LINGER_MS - 20);
    expect(s.record()).toBeDefined();
    await s.time.advance(40);
    expect(s.record()).toBeUndefined();
  });

  it("keys that settle without a clip leave the run waiting for generation, not failed", async () => {
    const s = setup({ teach: (key) => ({ petId: "p1", actionKey: key, phase: "idle" }) });
    s.adoption.startBatch("p1", batchOf(["sit_idle"]));
    await settle();
    expect(s.record()).toMatchObject({ phase: "waiting-generation", error: null });
    expect(s.saves.at(-1)?.itemResults.sit_idle).toBe("failed");
  });

  it("state events move the steps while a key learns", async () => {
    const s = setup();
    s.adoption.startBatch("p1", batchOf(["sit_idle", "typing"]));
    await settle();
    const stepOf = (k: string) => s.record().steps.find((x) => x.clipKey === k)?.step;
    expect(stepOf("sit_idle")).toBe("learning");
    s.actionStates.applyActionState({ petId: "p1", actionKey: "sit_idle", phase: "processing" });
    expect(stepOf("sit_idle")).toBe("practicing");
    s.actionStates.applyActionState({ petId: "p1", actionKey: "typing", phase: "user_queued" });
    expect(stepOf("typing")).toBe("waiting");
    s.actionStates.applyActionState({ petId: "p2", actionKey: "typing", phase: "processing" });
    expect(stepOf("typing")).toBe("waiting");
  });

  it("a batch without sit_idle says so; an empty batch starts nothing", async () => {
    const s = setup();
    s.adoption.startBatch("p1", batchOf([]));
    expect(s.record()).toBeUndefined();
    s.adoption.startBatch("p1", batchOf(["typing"]));
    expect(s.record()).toMatchObject({ missingVideoKeys: ["sit_idle"], sitMissingFromBatch: true, autoMode: true });
  });

  it("a failed save ends the run as failed with the save's error", async () => {
    const s = setup();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const adoption = s.adoption;
    let calls = 0;
    // the second save (after the first key) fails
    const original = s.saves.push.bind(s.saves);
    s.saves.push = (...b: BasicsBatch[]) => {
      if (++calls === 2) throw new Error("database is locked");
      return original(...b);
    };
    adoption.startBatch("p1", batchOf(["sit_idle", "typing"]));
    await settle();
    s.settleKey("p1", "sit_idle", "ready");
    await settle();
    expect(s.record()).toMatchObject({ phase: "failed", error: "database is locked" });
    expect(s.taught).toEqual(["p1:sit_idle"]);
    expect(errors).toHaveBeenCalledWith("[adoption] learning failed", expect.anything());
    errors.mockRestore();
  });

  it("a run asked for while another pet's run is active starts when that one ends", async () => {
    const s = setup({ teach: (key) => ({ petId: "any", actionKey: key, phase: "generating" }) });
    s.adoption.startBatch("p1", batchOf(["sit_idle"], "p1"));
    s.adoption.startBatch("p2", batchOf(["sit_idle"], "p2"));
    await settle();
    expect(s.taught).toEqual(["p1:sit_idle"]);
    expect(s.record("p2")).toBeUndefined();
    s.settleKey("p1", "sit_idle", "ready");
    await settle();
    expect(s.taught).toEqual(["p1:sit_idle", "p2:sit_idle"]);
    expect(s.record("p2").phase).toBe("running");
  });
});

describe("stall report", () => {
  it("a free pet's basic unsettled at 10 s is reported once for the pet", async () => {
    const s = setup({ free: true });
    s.adoption.startBatch("p1", batchOf(["sit_idle", "typing"]));
    await settle();
    s.actionStates.applyActionState({ petId: "p1", actionKey: "sit_idle", phase: "processing" });
    await s.time.advance(STALL_THRESHOLD_MS - 50);
    expect(s.reports).toEqual([]);
    await s.time.advance(100);
    expect(s.reports).toHaveLength(1);
    expect(s.reports[0]).toMatchObject({
      message: "Adoption basic still in progress after stall threshold (sit_idle)",
      tags: { feature: "adoption", adoption_slow: "true", clip_key: "sit_idle" },
      context: {
        clipKey: "sit_idle",
        petId: "p1",
        batchId: "b-p1",
        basicsIndex: 0,
        basicsTotal: 2,
        lastPhase: "processing",
        thresholdMs: 10_000,
      },
      fallbackLine: "[adoption] slow basic: sit_idle",
    });
    s.settleKey("p1", "sit_idle", "ready");
    await s.time.advance(STALL_THRESHOLD_MS + 100);
    expect(s.reports).toHaveLength(1);
  });

  it("a key that settles in time, or a pet that is not free, reports nothing", async () => {
    for (const free of [true, false]) {
      const s = setup({ free });
      s.adoption.startBatch("p1", batchOf(["sit_idle"]));
      await settle();
      if (free) s.settleKey("p1", "sit_idle", "ready");
      await s.time.advance(STALL_THRESHOLD_MS + 100);
      expect(s.reports).toEqual([]);
    }
  });
});

describe("adopt", () => {
  it("starts the basics of the reply's batch and clears the adopting mark", async () => {
    const s = setup();
    const api = (s.adoption as unknown as { adopt: typeof s.adoption.adopt }).adopt;
    await api("p1", "  Biscuit ");
    expect(s.pets.getState().adoptingIds.size).toBe(0);
    expect(s.library.refreshInstalledPets).toHaveBeenCalled();
  });

  it("a failure stores the mapped error; an installed pet is not adopted again", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const s = setup();
    const calls: unknown[][] = [];
    const failing = createAdoption({
      api: {
        adoptPet: async (...a: unknown[]) => {
          calls.push(a);
          throw "premium_adopt:no_entitlement";
        },
        saveAdoptionBasicsBatch: async () => undefined,
        getAdoptionBasicsBatch: async () => null,
        teachAction: async () => null,
      },
      library: s.library,
      actionStates: s.actionStates,
      pets: s.pets,
      listed: () => true,
      installed: (id) => id === "home",
      freePublic: () => false,
      displayName: (id) => (id === "p1" ? " Kept name " : ""),
      time: { wall: s.time.clock.wall, setTimeout: s.time.setTimeout, clearTimeout: s.time.clearTimeout },
      reportWarning: () => undefined,
      debug: () => undefined,
    });
    await failing.adopt("home", "x");
    await failing.adopt("p1", "   ");
    expect(calls).toEqual([["p1", "Kept name"]]);
    expect(s.pets.getState().adoptErrors).toEqual({ p1: "Unlock all premium pets with Premium Pack." });
    expect(s.pets.getState().adoptingIds.size).toBe(0);
    errors.mockRestore();
  });
});
