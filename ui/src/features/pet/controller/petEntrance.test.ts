// The entrance on fake time against a fake pet api: a package change in the middle stops it, a
// refused frame is retried from the next basic clip, and the window hides when no sit clip is left.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, settle } from "@/testing/async";
import {
  assetUrl,
  clips,
  fakePetDeps,
  installCanvasStub,
  PET_PACKAGE,
  type PetDepsOptions,
} from "@/features/pet/testing/harness";
import type { StartupEntrancePlan } from "@/features/pet/api";
import { buildClipCatalog, emptyCatalog, type ClipCatalog } from "@/features/pet/utils/clips";
import { parsePetRuntimeConfig } from "@/features/pet/utils/runtimeConfig";
import { ClipPlayer } from "./clipPlayer";
import { PetEntrance, type EntranceHost } from "./petEntrance";
import { SleepWatch } from "./sleepWatch";

beforeEach(() => installCanvasStub());
afterEach(() => vi.restoreAllMocks());

const PLAN: StartupEntrancePlan = { startX: -300, startY: 400, endX: 80, endY: 400, fromLeft: true };

function entranceWith(options: PetDepsOptions & { keys?: string[] } = {}) {
  const fake = fakePetDeps({ ...options, overrides: { planStartupEntrance: async () => PLAN, ...options.overrides } });
  const sleep = new SleepWatch(fake.time.clock);
  const state = { request: 1, catalog: emptyCatalog() as ClipCatalog };
  const player: ClipPlayer = new ClipPlayer(fake.deps, sleep, {
    hideSeek: () => false,
    packageRequest: () => state.request,
    petRevealed: () => entrance.petRevealed,
    startupEntrance: () => entrance.startupEntrance,
    dragging: () => false,
    onNoClipsLeft: () => undefined,
    changed: () => undefined,
    lettersMoved: () => undefined,
  });
  player.frame.attach(document.createElement("div"));
  state.catalog = { ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(options.keys), [], assetUrl) };
  player.adopt(state.catalog);
  const host = {
    runtime: () => parsePetRuntimeConfig({ petId: "cat-1" }),
    petId: () => "cat-1",
    loadedPackage: () => PET_PACKAGE,
    packageRequest: () => state.request,
    startupReady: () => true,
    petVisible: () => true,
    catalog: () => state.catalog,
    box: () => ({ width: 205, height: 205 }),
    disposed: () => false,
    stopDragging: vi.fn(),
    startIdle: vi.fn(),
    changed: vi.fn(),
  } satisfies EntranceHost;
  const entrance: PetEntrance = new PetEntrance(fake.deps, player, host);
  return { fake, entrance, host, player, state };
}

describe("entrance", () => {
  it("runs to the end: size, plan, start point, reveal, glide, save, then the idle clips", async () => {
    const { fake, entrance, host } = entranceWith();
    const run = entrance.applyWindowSize();
    await settle();
    expect(entrance.startupEntrance).toBe(true);
    await fake.time.advance(1000);
    await run;
    expect(entrance.petRevealed).toBe(true);
    expect(entrance.startupEntrance).toBe(false);
    expect(fake.names().filter((n) => n !== "movePetWindowOrigin")).toEqual([
      "setPetWindowSize",
      "planStartupEntrance",
      "revealPetWindow",
      "savePetPosition",
    ]);
    expect(fake.spoken).toEqual(["greet"]);
    await fake.time.advance(16);
    expect(host.startIdle).toHaveBeenCalledTimes(1);
  });

  it("a package change while the plan is out stops the entrance before the window shows", async () => {
    const plan = deferred<StartupEntrancePlan>();
    const { fake, entrance, state } = entranceWith({ overrides: { planStartupEntrance: () => plan.promise } });
    const run = entrance.applyWindowSize();
    await settle();
    state.request++;
    plan.resolve(PLAN);
    await run;
    expect(fake.names()).not.toContain("revealPetWindow");
    expect(fake.names()).not.toContain("movePetWindowOrigin");
    expect(entrance.petRevealed).toBe(false);
    expect(entrance.startupEntrance).toBe(false);
  });

  it("enters with the next basic clip when the sit clip does not draw", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { fake, entrance, player } = entranceWith();
    const load = player.frameCache.load.bind(player.frameCache);
    vi.spyOn(player.frameCache, "load").mockImplementation((clip) =>
      clip.frames[0].includes("sit_idle") ? Promise.reject(new Error("corrupt")) : load(clip),
    );
    const run = entrance.applyWindowSize();
    await fake.time.advance(1000);
    await run;
    expect(entrance.petRevealed).toBe(true);
    expect(player.has("sit_idle")).toBe(false);
    expect(entrance.frameAttempt).toBe(0);
  });

  it("hides a shown pet once its last basic clip is gone", async () => {
    const { fake, entrance, player, state } = entranceWith();
    const run = entrance.applyWindowSize();
    await fake.time.advance(1000);
    await run;
    state.catalog = { ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(["typing"]), [], assetUrl) };
    entrance.visibilitySync();
    expect(entrance.petRevealed).toBe(false);
    expect(player.frame.hasImage()).toBe(false);
    expect(fake.calls.at(-1)).toEqual(["hidePetWindow", [PET_PACKAGE]]);
  });
});
