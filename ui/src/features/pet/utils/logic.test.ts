import { describe, expect, it, vi } from "vitest";
import { FrameCache } from "@/lib/playback/frameCache";
import { sleepLetterAt, sleepOverlayLayout } from "@/lib/playback/sleepOverlay";
import { textImageRect } from "@/lib/playback/textImage";
import { symbolRiseAt, SYMBOL_RISE_MS } from "@/lib/playback/typingSymbols";
import { LoopTimeline, OneShotTimeline } from "@/lib/playback/timeline";
import { DragMoveQueue } from "./dragQueue";
import { glideProgress } from "./entrance";
import {
  fitFrame,
  hitboxInWindow,
  insideRect,
  nextWheelScale,
  spriteBoxInWindow,
  spriteBoxSize,
  windowSizeFor,
  windowSizeKey,
} from "./geometry";
import { phaseDecisions, type PhaseInputs } from "./phase";
import { framePixels, hitBands, hitRegionIn, isOpaqueAt, visibleRectIn } from "./pixels";
import { parsePlayRequest, type PlayRequest } from "./playRequest";
import { parsePetRuntimeConfig } from "./runtimeConfig";
import { shouldFallAsleep, type SleepInputs } from "./sleep";

describe("runtime configuration", () => {
  it("fills every default", () => {
    expect(parsePetRuntimeConfig({})).toEqual({
      petId: "pet",
      name: "Pet",
      thumbnail: "",
      defaultPosition: { x: 120, y: 120 },
      sprite: { anchor: { x: 0.5, y: 1 }, hitbox: { x: 0, y: 0, width: 256, height: 256 } },
    });
  });

  it.each([null, 3, "x", [1]])("rejects %j", (reply) => {
    expect(() => parsePetRuntimeConfig(reply)).toThrow("Invalid pet runtime config: expected object");
  });

  it("keeps valid members and replaces wrong kinds and non-finite numbers", () => {
    const c = parsePetRuntimeConfig({
      petId: "cat-1",
      name: 5,
      species: "  cat ",
      breed: "   ",
      sex: 1,
      defaultPosition: { x: 300, y: Number.NaN },
      sprite: { anchor: { x: 0.4 }, hitbox: { x: 10, y: "2", width: 100, height: Infinity } },
    });
    expect(c.petId).toBe("cat-1");
    expect(c.name).toBe("Pet");
    expect(c.species).toBe("cat");
    expect("breed" in c).toBe(false);
    expect("sex" in c).toBe(false);
    expect(c.defaultPosition).toEqual({ x: 300, y: 120 });
    expect(c.sprite.anchor).toEqual({ x: 0.4, y: 1 });
    expect(c.sprite.hitbox).toEqual({ x: 10, y: 0, width: 100, height: 256 });
    expect(c.sleepSymbolArea).toBeUndefined();
  });

  it.each([
    [{}, { x: 0.55, y: 0.06, width: 0.27, height: 0.4 }],
    [
      { width: 0.01, height: 3 },
      { x: 0.55, y: 0, width: 0.08, height: 1 },
    ],
    [
      { x: 0.9, y: -1, width: 0.5, height: 0.5 },
      { x: 0.5, y: 0, width: 0.5, height: 0.5 },
    ],
    [
      { x: "a", y: 0.7, width: 0.2, height: 0.2 },
      { x: 0.55, y: 0.7, width: 0.2, height: 0.2 },
    ],
  ])("sleep symbol area %j → %j", (area, expected) => {
    expect(parsePetRuntimeConfig({ sleepSymbolArea: area }).sleepSymbolArea).toEqual(expected);
  });
});

describe("timelines", () => {
  it.each([
    [0, 0, false],
    [99, 0, false],
    [100, 1, false],
    [999, 9, false],
    [1000, 9, true],
    [5000, 9, true],
    [-50, 0, false],
  ])("one-shot of 10 frames at 10 fps at %i ms → index %i, completed %s", (t, index, completed) => {
    expect(new OneShotTimeline(10, 10, 1000).tick(1000 + t)).toEqual({ index, completed });
  });

  it.each([
    [0, 0],
    [124, 0],
    [130, 1],
    [375, 3],
    [500, 0],
    [630, 1],
  ])("loop of 4 frames at 8 fps at %i ms → index %i", (t, index) => {
    expect(new LoopTimeline(4, 8, 0).tick(t)).toEqual({ index, completed: false });
  });

  it("an empty loop stays at 0", () => expect(new LoopTimeline(0, 8, 0).tick(999).index).toBe(0));
});

describe("geometry", () => {
  const hitbox = { x: 0, y: 0, width: 256, height: 256 };

  it("sizes the box and the window from the hitbox and scale", () => {
    const box = spriteBoxSize(hitbox, 0.8);
    expect(box).toEqual({ width: 205, height: 205 });
    expect(windowSizeFor(box)).toEqual({ width: 253, height: 221 });
    expect(windowSizeKey(box)).toBe("205x205x16");
    expect(spriteBoxSize({ x: 10, y: 4, width: 100, height: 50 }, 1.5)).toEqual({ width: 180, height: 87 });
    expect(spriteBoxSize(null, 1.2)).toEqual({ width: 256, height: 256 });
  });

  it("places the hitbox measured up from the box bottom", () => {
    const box = spriteBoxInWindow({ width: 253, height: 221 }, { width: 205, height: 205 });
    expect(box).toEqual({ x: 24, y: 16, width: 205, height: 205 });
    const hb = hitboxInWindow(box, { x: 20, y: 10, width: 100, height: 50 }, 1);
    expect(hb).toEqual({ x: 44, y: 161, width: 100, height: 50 });
    expect(insideRect(hb, 44, 161)).toBe(true);
    expect(insideRect(hb, 144, 161)).toBe(false);
    expect(insideRect(hb, 143, 210)).toBe(true);
    expect(insideRect(hb, 143, 211)).toBe(false);
  });

  it.each([
    [1.5, -1, null],
    [0.5, 1, null],
    [0.8, -3, 0.82],
    [0.8, 120, 0.78],
    [0.8, 0, null],
    [1.49, -1, 1.5],
    [0.51, 1, 0.5],
  ])("wheel at scale %f with deltaY %f → %j", (scale, deltaY, expected) => {
    expect(nextWheelScale(scale, deltaY)).toBe(expected);
  });

  it("fits frames uniformly, centred horizontally and touching the bottom", () => {
    expect(fitFrame({ width: 200, height: 100 }, { width: 50, height: 50 })).toEqual({
      x: 50,
      y: 0,
      width: 100,
      height: 100,
    });
    expect(fitFrame({ width: 100, height: 200 }, { width: 50, height: 25 })).toEqual({
      x: 0,
      y: 150,
      width: 100,
      height: 50,
    });
  });
});

describe("alpha tests", () => {
  // 4×4 frame: an opaque 2×2 block at (1,1)…(2,2), a faint pixel (alpha 20) at (3,0)
  const data = new Uint8ClampedArray(4 * 4 * 4);
  const setAlpha = (x: number, y: number, a: number) => (data[(y * 4 + x) * 4 + 3] = a);
  for (const [x, y] of [
    [1, 1],
    [2, 1],
    [1, 2],
    [2, 2],
  ])
    setAlpha(x, y, 255);
  setAlpha(3, 0, 20);
  const px = framePixels(4, 4, data);
  const natural = { width: 4, height: 4 };
  const drawn = { x: 10, y: 0, width: 40, height: 40 }; // 10 CSS px per frame pixel

  it.each([
    [25, 15, true],
    [15, 15, false],
    [45, 5, true], // alpha 20 counts for hits (≥ 16)
    [9, 15, false],
    [50, 15, false],
    [49.9, 39.9, false],
  ])("point (%f, %f) opaque: %s", (x, y, expected) => expect(isOpaqueAt(drawn, natural, px, x, y)).toBe(expected));

  it("treats unreadable pixels as opaque inside the drawing only", () => {
    expect(isOpaqueAt(drawn, natural, null, 11, 1)).toBe(true);
    expect(isOpaqueAt(drawn, natural, null, 5, 1)).toBe(false);
    expect(isOpaqueAt({ x: 0, y: 0, width: 0, height: 0 }, natural, null, 0, 0)).toBe(false);
  });

  it("gathers the hit pixels into bands of rows with the same runs", () => {
    // rows 1 and 2 share one run: one band; the faint pixel of row 0 is a band of its own
    expect(Array.from(hitBands(px))).toEqual([3, 0, 4, 1, 1, 1, 3, 3]);
    // a ring: two runs per middle row, each band growing while the rows stay the same
    const ring = new Uint8ClampedArray(5 * 4 * 4);
    for (let y = 0; y < 4; y++)
      for (let x = 0; x < 5; x++) if (y === 0 || y === 3 || x === 0 || x === 4) ring[(y * 5 + x) * 4 + 3] = 255;
    expect(Array.from(hitBands(framePixels(5, 4, ring)))).toEqual([0, 0, 5, 1, 0, 1, 1, 3, 4, 1, 5, 3, 0, 3, 5, 4]);
  });

  // The window's hit region must hold exactly the whole pixels whose centre the alpha test finds
  // opaque, at any scale and offset the sprite is drawn with.
  it.each([
    ["one to one", { x: 0, y: 0, width: 4, height: 4 }],
    ["scaled up", { x: 10, y: 0, width: 40, height: 40 }],
    ["scaled up, fractional", { x: 3.3, y: 1.7, width: 29.4, height: 23.1 }],
    ["scaled down", { x: 2, y: 5, width: 3, height: 3 }],
    ["half-pixel edges", { x: 0.5, y: 0.5, width: 6, height: 6 }],
  ])("the hit region holds the pixels the alpha test finds opaque (%s)", (_, at) => {
    for (const pixels of [px, null]) {
      const rects = hitRegionIn(at, natural, pixels);
      const inRegion = (x: number, y: number) => {
        for (let i = 0; i < rects.length; i += 4)
          if (x >= rects[i] && x < rects[i] + rects[i + 2] && y >= rects[i + 1] && y < rects[i + 1] + rects[i + 3])
            return true;
        return false;
      };
      for (let y = -2; y < 60; y++)
        for (let x = -2; x < 60; x++)
          expect(inRegion(x, y), `pixel ${x}, ${y}`).toBe(isOpaqueAt(at, natural, pixels, x + 0.5, y + 0.5));
    }
  });

  it("bounds the visible pixels at alpha 32 and maps them into the canvas", () => {
    expect(px.visibleBounds).toEqual({ x: 1, y: 1, width: 2, height: 2 });
    expect(visibleRectIn(drawn, natural, px)).toEqual({ x: 20, y: 10, width: 20, height: 20 });
    expect(framePixels(2, 2, new Uint8ClampedArray(16)).visibleBounds).toBeNull();
    expect(visibleRectIn(drawn, natural, null)).toBeNull();
  });
});

describe("phases", () => {
  const base: PhaseInputs = {
    startupReady: true,
    hasPackage: true,
    petId: "p",
    sitLoopCount: 1,
    catalogLoading: false,
    catalogError: null,
    petVisible: true,
    petRevealed: false,
    frameAttempt: 0,
  };
  it.each<[string, Partial<PhaseInputs>, string, boolean, boolean, boolean]>([
    ["ready to enter", {}, "loadingFrame", false, true, false],
    ["catalog still loading", { catalogLoading: true }, "loadingFrame", false, false, false],
    ["revealed", { petRevealed: true }, "visible", false, false, true],
    ["boot not done", { startupReady: false }, "waitingBoot", false, false, false],
    ["no package", { hasPackage: false }, "waitingPackage", false, false, false],
    ["no pet", { petId: null }, "waitingPackage", false, false, false],
    ["no sit clip", { sitLoopCount: 0 }, "waitingClips", false, false, false],
    ["hidden by the user", { petVisible: false, petRevealed: true }, "waitingClips", false, false, false],
    ["revealed but clips gone", { sitLoopCount: 0, petRevealed: true }, "waitingClips", true, false, true],
    ["catalog error without sit", { catalogError: "x", sitLoopCount: 0 }, "error", false, false, false],
    ["catalog error with sit", { catalogError: "x" }, "loadingFrame", false, true, false],
    ["three failed entrances", { frameAttempt: 3 }, "error", false, false, false],
    ["three failures after reveal", { frameAttempt: 3, petRevealed: true }, "visible", false, false, true],
    ["error wins over waiting for boot", { frameAttempt: 3, startupReady: false }, "error", false, false, false],
  ])("%s", (_name, change, phase, hide, entrance, reveal) => {
    expect(phaseDecisions({ ...base, ...change })).toEqual({
      phase,
      shouldHideForNoClips: hide,
      shouldScheduleEntrance: entrance,
      shouldRevealWindow: reveal,
    });
  });
});

describe("sleep", () => {
  const awake: SleepInputs = {
    now: 10_000,
    lastInputAt: 5_000,
    sleepAfterSeconds: 5,
    hasSleepLoop: true,
    dragging: false,
    startupEntrance: false,
    petRevealed: true,
    asleep: false,
  };
  it.each<[string, Partial<SleepInputs>, boolean]>([
    ["idle time reached", {}, true],
    ["one ms short", { now: 9_999 }, false],
    ["already asleep", { asleep: true }, false],
    ["no sleep clip", { hasSleepLoop: false }, false],
    ["dragging", { dragging: true }, false],
    ["entrance running", { startupEntrance: true }, false],
    ["not revealed", { petRevealed: false }, false],
    ["negative setting counts as zero", { sleepAfterSeconds: -3, now: 5_000 }, true],
  ])("%s", (_name, change, expected) => expect(shouldFallAsleep({ ...awake, ...change })).toBe(expected));

  it("anchors the letters on the visible pet, else on the box", () => {
    const box = { width: 200, height: 100 };
    const withRect = sleepOverlayLayout(box, undefined, { x: 30, y: 12, width: 90, height: 80 });
    expect(withRect.left).toBe(90);
    expect(withRect.top).toBe(12);
    expect(withRect.fontSize).toBeCloseTo(Math.min(54, 40) * 0.38 * 1.4);
    expect(withRect.dx).toBeCloseTo(54 * 0.42);
    expect(withRect.dy).toBeCloseTo(-40 * 0.7);
    expect(withRect.delays).toEqual([400, 1200, 2000]);
    const noRect = sleepOverlayLayout(box, { x: 0.9, y: 0.9, width: 0.5, height: 0.5 }, null);
    expect(noRect.left).toBeCloseTo(400 / 3);
    expect(noRect.top).toBe(0);
    expect(noRect.fontSize).toBeCloseTo(50 * 0.38 * 1.4);
  });

  // a letter with a 400 ms delay and a drift of (100, -200): its float in a 2.4 s cycle
  it.each([
    ["during its delay: the first keyframe", 100, 0, 0, 0.25],
    ["at the cycle's start", 400, 0, 0, 0.25],
    ["at 15 %", 400 + 360, 0.9, 0.15, 0.3625],
    ["half way from 15 % to 65 %", 400 + 960, 0.825, 0.4, 0.55],
    ["at 65 %", 400 + 1560, 0.75, 0.65, 0.7375],
    ["just before the end", 400 + 2399.999, 0, 1, 1],
    ["again at the next cycle's start", 400 + 2400, 0, 0, 0.25],
  ])("floats the letters: %s", (_name, elapsed, opacity, drift, scale) => {
    const at = sleepLetterAt(elapsed, 400, 100, -200);
    expect(at.opacity).toBeCloseTo(opacity, 4);
    const [, x, y, k] = /translate\((.+)px, (.+)px\) scale\((.+)\)/.exec(at.transform)!.map(Number);
    expect(x).toBeCloseTo(100 * drift, 2);
    expect(y).toBeCloseTo(-200 * drift, 2);
    expect(k).toBeCloseTo(scale, 4);
    [at.x, at.y, at.scale].forEach((v, i) => expect(v).toBeCloseTo([x, y, k][i], 9));
  });

  // a drawn text (20 × 30, 3 px of room) laid out at (100, 50), moved and scaled about its box's
  // top left corner
  it.each([
    ["at rest", 0, 0, 1, { x: 97, y: 47, width: 26, height: 36 }],
    ["moved", 10, -20, 1, { x: 107, y: 27, width: 26, height: 36 }],
    ["moved and halved", 10, -20, 0.5, { x: 108.5, y: 28.5, width: 13, height: 18 }],
  ])("places a drawn text: %s", (_name, x, y, scale, rect) => {
    expect(textImageRect({ width: 20, height: 30, pad: 3 }, 100 + x, 50 + y, scale)).toEqual(rect);
  });
});

describe("typing symbols on the sprite layer", () => {
  // a rise of (40, -120) over 1.5 s, eased out as the style sheet's animation is
  it.each([
    ["at its start", 0, 1, 0],
    ["a fifth in: well past a fifth of the way", 300, 1 - 0.3084, 0.3084],
    ["half way in", 750, 1 - 0.6846, 0.6846],
    ["just before its end", 1499.9, 0, 1],
  ])("rises and fades: %s", (_name, elapsed, opacity, share) => {
    const at = symbolRiseAt(elapsed, { dx: 40, dy: -120 })!;
    expect(at.opacity).toBeCloseTo(opacity, 2);
    expect(at.x).toBeCloseTo(40 * share, 1);
    expect(at.y).toBeCloseTo(-120 * share, 1);
  });

  it("is over once the rise has run", () => {
    expect(symbolRiseAt(SYMBOL_RISE_MS, { dx: 40, dy: -120 })).toBeNull();
  });
});

describe("drag move queue", () => {
  it("runs commands in order and coalesces waiting moves to the newest point", async () => {
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((ok) => (release = ok));
    const q = new DragMoveQueue(async (p) => void log.push(`move ${p.x},${p.y}`));
    void q.enqueue(() => gate.then(() => void log.push("begin")));
    q.queueMove({ x: 1, y: 1 });
    q.queueMove({ x: 2, y: 2 });
    q.queueMove({ x: 3, y: 3 });
    void q.enqueue(() => void log.push("end"));
    release();
    await q.idle();
    expect(log).toEqual(["begin", "move 3,3", "end"]);
  });

  it("keeps going after a failed command", async () => {
    const log: string[] = [];
    const q = new DragMoveQueue(async (p) => {
      log.push(`move ${p.x}`);
      throw new Error("gone");
    });
    q.queueMove({ x: 1, y: 0 });
    await q.idle();
    q.queueMove({ x: 2, y: 0 });
    void q.enqueue(() => void log.push("end"));
    await q.idle();
    expect(log).toEqual(["move 1", "move 2", "end"]);
  });
});

describe("frame cache", () => {
  const img = (url: string) => ({ src: url }) as unknown as HTMLImageElement;
  it("decodes each URL once, forgets failures and trims to the retained clips", async () => {
    const decode = vi.fn(async (url: string) => {
      if (url.includes("bad")) throw new Error("decode");
      return img(url);
    });
    const cache = new FrameCache(decode);
    const a = { frames: ["a0", "a1"] };
    const b = { frames: ["a1", "b0"] };
    expect((await cache.load(a)).map((i) => i.src)).toEqual(["a0", "a1"]);
    await cache.load(b);
    expect(decode).toHaveBeenCalledTimes(3);
    await expect(cache.load({ frames: ["a0", "bad"] })).rejects.toThrow("decode");
    expect(cache.size).toBe(3);
    cache.retain([b]);
    expect(cache.size).toBe(2);
    await cache.load(a);
    expect(decode).toHaveBeenCalledTimes(5);
    cache.clear();
    expect(cache.size).toBe(0);
  });
});

describe("entrance glide", () => {
  it.each([
    [-10, 0],
    [0, 0],
    [440, 0.875],
    [880, 1],
    [2000, 1],
  ])("progress at %i ms is %f", (t, p) => expect(glideProgress(t)).toBeCloseTo(p));
});

describe("play requests", () => {
  it.each<[unknown, PlayRequest | null]>([
    [" lick_paw ", { clipKey: "lick_paw", petId: null, selectionRevision: null }],
    [
      { clip_key: "sleep_loop", pet_id: " cat-1 ", selection_revision: 2 },
      { clipKey: "sleep_loop", petId: "cat-1", selectionRevision: 2 },
    ],
    [
      { clipKey: "wave", petId: "  ", selectionRevision: Number.NaN },
      { clipKey: "wave", petId: null, selectionRevision: null },
    ],
    [{ clipKey: 5 }, null],
    ["   ", null],
    [null, null],
  ])("%j → %j", (payload, request) => {
    expect(parsePlayRequest(payload)).toEqual(request);
  });
});
