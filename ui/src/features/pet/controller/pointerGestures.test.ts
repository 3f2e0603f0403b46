// Pointer gestures on fake time against a fake pet api: the drag's command chain, a release of
// another pointer, and what the window takes the pointer over, sent only on change.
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
  player.frame.attach(document.createElement("div"));
  player.adopt({ ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(), [], assetUrl) });
  await player.start({ clipKey: "sit_idle" }); // something opaque in the frame holder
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
    expect(fake.calls.filter(([n]) => /^setPet.*CursorPassthrough$/.test(n)).map(([n, a]) => [n, a[0]])).toEqual([
      ["setPetMenuCursorPassthrough", true],
      ["setPetBubbleCursorPassthrough", true],
      ["setPetMenuCursorPassthrough", false],
      ["setPetBubbleCursorPassthrough", false],
    ]);
  });

  it("takes the pointer over the frame's opaque pixels while it is near, nothing away, each sent on change", async () => {
    const { fake, gestures, player } = await gesturesWith();
    const sent = () =>
      fake.calls.filter(([n]) => n === "setCursorPassthrough" || n === "setCursorHitRegion").map(([, a]) => a[0]);
    const update = () => gestures.updatePassthrough(fake.time.now);
    update();
    expect(sent()).toEqual([true]); // away: the window takes nothing
    // near, even over a transparent pixel: the region of the shown frame (every pixel of the
    // stand-in frames is opaque: the drawing, inside the holder at 24, 16)
    gestures.onPointerNear({ near: true, x: 5, y: 5 });
    update();
    const region = player.frame.hitRegion();
    expect(region.length).toBe(4);
    expect(region[0]).toBeGreaterThanOrEqual(24);
    expect(region[1]).toBeGreaterThanOrEqual(16);
    expect(region[0] + region[2]).toBeLessThanOrEqual(229);
    expect(region[1] + region[3]).toBe(221); // standing on the box's bottom edge
    gestures.onPointerNear({ near: true, ...ON_PET });
    update();
    update(); // the same region: nothing new
    expect(sent()).toEqual([true, region]);
    // a drag takes all of the window; away again, nothing
    gestures.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    gestures.onPointerMove(pointer("pointermove", ON_PET.x + 10, ON_PET.y));
    update();
    gestures.onPointerUp(pointer("pointerup", ON_PET.x + 10, ON_PET.y), false);
    update();
    // the drag's end gives the window all of the pointer again: the region follows it
    await settle();
    gestures.onPointerNear({ near: false, x: 900, y: 5 });
    update();
    expect(sent()).toEqual([true, region, false, region, region, true]);
    gestures.clickThroughEnabled();
    gestures.forgetPassthrough();
    update();
    expect(sent()).toEqual([true, region, false, region, region, true, true, true]);
  });

  it("sends the region again when a frame with other opaque pixels is shown while the pointer is near", async () => {
    const { fake, gestures, player } = await gesturesWith();
    const regions = [
      [10, 10, 20, 20],
      [10, 10, 20, 20],
      [12, 10, 20, 21],
    ];
    vi.spyOn(player.frame, "hitRegion").mockImplementation(() => regions.shift() ?? [12, 10, 20, 21]);
    gestures.onPointerNear({ near: true, ...ON_PET });
    for (let i = 0; i < 4; i++) gestures.updatePassthrough(fake.time.now);
    expect(fake.calls.filter(([n]) => n === "setCursorHitRegion").map(([, a]) => a[0])).toEqual([
      [10, 10, 20, 20],
      [12, 10, 20, 21],
    ]);
  });

  it("takes nothing while click-through is on, wherever the pointer is", async () => {
    const { fake, gestures } = await gesturesWith({ prefs: { clickThrough: true } });
    gestures.onPointerNear({ near: true, ...ON_PET });
    gestures.updatePassthrough(fake.time.now);
    expect(fake.calls.filter(([n]) => n === "setCursorHitRegion")).toEqual([]);
    expect(fake.calls.filter(([n]) => n === "setCursorPassthrough").map(([, a]) => a[0])).toEqual([true]);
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
