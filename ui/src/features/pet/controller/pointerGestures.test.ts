// Pointer gestures on fake time against a fake pet api: the drag's command chain, a release of
// another pointer, and the cursor pass-through sent only on change.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "@/testing/async";
import {
  assetUrl,
  clips,
  fakePetDeps,
  installCanvasStub,
  ON_PET,
  pointer,
  type PetDepsOptions,
} from "@/features/pet/testing/harness";
import { buildClipCatalog, emptyCatalog } from "@/features/pet/utils/clips";
import { ClipPlayer } from "./clipPlayer";
import { PointerGestures, type PointerHost } from "./pointerGestures";
import { SleepWatch } from "./sleepWatch";

beforeEach(() => installCanvasStub());
afterEach(() => vi.restoreAllMocks());

async function gesturesWith(options: PetDepsOptions = {}) {
  const fake = fakePetDeps(options);
  const sleep = new SleepWatch(fake.time.clock);
  const player = new ClipPlayer(fake.deps, sleep, {
    hideSeek: () => false,
    packageRequest: () => 1,
    petRevealed: () => true,
    startupEntrance: () => false,
    dragging: () => false,
    onNoClipsLeft: () => undefined,
    changed: () => undefined,
    lettersMoved: () => undefined,
  });
  player.canvas.attach(document.createElement("div"));
  player.adopt({ ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(), [], assetUrl) });
  await player.start({ clipKey: "sit_idle" }); // something opaque on the canvas
  const state = { hideSeek: false };
  const host = {
    hideSeek: () => state.hideSeek,
    hasRuntime: () => true,
    anchor: () => ({ left: 1, top: 2, width: 3, height: 4 }),
    hitbox: () => ({ x: 24, y: 16, width: 205, height: 205 }),
    box: () => ({ width: 205, height: 205 }),
    afterDrag: vi.fn(),
    changed: () => undefined,
  } satisfies PointerHost;
  const gestures = new PointerGestures(fake.deps, player, sleep, host);
  fake.calls.length = 0;
  return { fake, gestures, host, state, sleep, player };
}

const ofDrag = (calls: Array<[string, unknown[]]>) =>
  calls.filter(([n]) => ["beginPetDrag", "dragPetWindow", "endPetDrag"].includes(n));

describe("pointer gestures", () => {
  it("runs a drag's commands in order, moves coalesced, then applies the window size once", async () => {
    const { fake, gestures, host } = await gesturesWith();
    gestures.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    for (let i = 1; i <= 5; i++) gestures.onPointerMove(pointer("pointermove", ON_PET.x + 10 * i, ON_PET.y));
    gestures.onPointerUp(pointer("pointerup", ON_PET.x + 60, ON_PET.y), false);
    await settle();
    expect(ofDrag(fake.calls)).toEqual([
      ["beginPetDrag", [ON_PET.x + 1000, ON_PET.y + 500]],
      // every move came while the begin was out: only the newest point is sent
      ["dragPetWindow", [ON_PET.x + 1060, ON_PET.y + 500]],
      ["endPetDrag", [{ left: 1, top: 2, width: 3, height: 4 }]],
    ]);
    expect(host.afterDrag).toHaveBeenCalledTimes(1);
    expect(gestures.dragging).toBe(false);
  });

  it("a release of another pointer ends a running drag", async () => {
    const { fake, gestures } = await gesturesWith();
    gestures.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    gestures.onPointerMove(pointer("pointermove", ON_PET.x + 20, ON_PET.y));
    gestures.onPointerUp(pointer("pointerup", 0, 0, { pointerId: 7 }), false);
    await settle();
    expect(gestures.dragging).toBe(false);
    expect(fake.names()).toContain("endPetDrag");
    expect(fake.calls.filter(([n]) => n.endsWith("CursorPassthrough")).map(([n, a]) => [n, a[0]])).toEqual([
      ["setPetMenuCursorPassthrough", true],
      ["setPetBubbleCursorPassthrough", true],
      ["setPetMenuCursorPassthrough", false],
      ["setPetBubbleCursorPassthrough", false],
    ]);
  });

  it("sends the pass-through only when it changes, and at once when click-through is switched on", async () => {
    const { fake, gestures } = await gesturesWith();
    const sent = () => fake.calls.filter(([n]) => n === "setCursorPassthrough").map(([, a]) => a[0]);
    for (const at of [{ x: 5, y: 5 }, { x: 5, y: 5 }, ON_PET, ON_PET, { x: 5, y: 5 }]) {
      gestures.onPointerNear({ near: true, ...at });
      gestures.updatePassthrough(fake.time.now);
    }
    expect(sent()).toEqual([true, false, true]);
    gestures.clickThroughEnabled();
    gestures.forgetPassthrough();
    gestures.updatePassthrough(fake.time.now);
    expect(sent()).toEqual([true, false, true, true, true]);
  });

  it.each([
    [ON_PET, true, 0.82],
    [{ x: 5, y: 5 }, false, 0.8],
  ])("a wheel turn at %j is taken: %s (scale %f)", async (at, taken, scale) => {
    const { fake, gestures } = await gesturesWith();
    expect(gestures.onWheel({ clientX: at.x, clientY: at.y, deltaY: -1 })).toBe(taken);
    await settle(1);
    expect(fake.prefs.scale).toBe(scale);
  });
});
