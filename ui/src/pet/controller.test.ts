// The controller against a scripted back end, with time, frames and randomness driven by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMockBackend, type Backend } from "../bridge/backend";
import type { PetLibrarySnapshot, Preferences } from "../bridge/types";
import { defaultPreferences, normalizePreferences } from "../foundation/preferences";
import { PetController, type PetControllerDeps } from "./controller";
import type { LocalActionClip } from "./clips";
import type { PetCompanions } from "./hooks";
import type { PetScheduler } from "./seams";

/** Timers and animation frames on a hand-driven clock (16 ms frames). */
class FakeTime implements PetScheduler {
  now = 1000;
  private nextId = 1;
  private timers = new Map<number, { at: number; fn: () => void; every?: number }>();
  private frames = new Map<number, (t: number) => void>();

  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
  clearTimeout = (id: number | undefined) => void (id !== undefined && this.timers.delete(id));
  clearInterval = (id: number | undefined) => void (id !== undefined && this.timers.delete(id));
  requestFrame = (fn: (t: number) => void) => {
    const id = this.nextId++;
    this.frames.set(id, fn);
    return id;
  };
  cancelFrame = (id: number) => void this.frames.delete(id);
  defer = (fn: () => void) => void setTimeout(fn, 0);

  private add(fn: () => void, ms: number, every?: number): number {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + ms, fn, every });
    return id;
  }

  /** Moves time on frame by frame, running due timers, frames and pending promise work. */
  async advance(ms: number): Promise<void> {
    const end = this.now + ms;
    while (this.now < end) {
      this.now = Math.min(end, this.now + 16);
      for (const [id, t] of [...this.timers]) {
        if (t.at > this.now || !this.timers.has(id)) continue;
        if (t.every) t.at += t.every;
        else this.timers.delete(id);
        t.fn();
      }
      const frames = [...this.frames];
      this.frames.clear();
      for (const [, fn] of frames) fn(this.now);
      for (let i = 0; i < 20; i++) await Promise.resolve();
      await new Promise((ok) => setTimeout(ok, 0));
    }
  }
}

const settle = async () => {
  for (let round = 0; round < 4; round++) {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((ok) => setTimeout(ok, 0));
  }
};

const FRAMES: Record<string, number> = { sit_idle: 4, lick_paw: 3, sleep_loop: 2, typing: 3 };

function clips(keys = Object.keys(FRAMES)): LocalActionClip[] {
  return keys.map((clipKey) => ({
    clipKey,
    fps: clipKey === "sleep_loop" ? 4 : 10,
    width: 64,
    height: 64,
    updatedAtMs: 5,
    frames: Array.from({ length: FRAMES[clipKey] }, (_, i) => `/p/${clipKey}/${i}.webp`),
  }));
}

/** Stand-in 2D contexts: the pet canvas's draws are recorded; every pixel read back is opaque. */
const drawn: string[] = [];
function installCanvasStub() {
  const scratch = {
    drawImage: () => undefined,
    getImageData: (_x: number, _y: number, w: number, h: number) => ({
      data: new Uint8ClampedArray(w * h * 4).fill(255),
    }),
  };
  const ctx = {
    setTransform: () => undefined,
    clearRect: () => undefined,
    drawImage: (img: { src?: string }) => void drawn.push(img.src ?? "?"),
    getImageData: (_x: number, _y: number, w: number, h: number) => ({
      data: new Uint8ClampedArray(w * h * 4).fill(255),
    }),
    imageSmoothingEnabled: true,
    imageSmoothingQuality: "high",
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    (_kind: string, options?: unknown) => (options ? scratch : ctx) as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockImplementation(
    () =>
      ({
        left: 24,
        top: 16,
        width: 205,
        height: 205,
        right: 229,
        bottom: 221,
        x: 24,
        y: 16,
        toJSON: () => ({}),
      }) as DOMRect,
  );
}

interface Harness {
  c: PetController;
  time: FakeTime;
  calls: Array<[string, unknown[]]>;
  names(): string[];
  emit(event: string, payload: unknown): void;
  ready(): Promise<void>;
  prefs: Preferences;
  spoken: string[];
  random: number[];
}

async function harness(
  options: { overrides?: Partial<Backend>; prefs?: Partial<Preferences>; listed?: LocalActionClip[] } = {},
): Promise<Harness> {
  const time = new FakeTime();
  const calls: Array<[string, unknown[]]> = [];
  const handlers = new Map<string, Array<(p: unknown) => void>>();
  let startupHandler: ((s: PetLibrarySnapshot) => void) | null = null;
  const spoken: string[] = [];
  const random: number[] = [];
  let prefs = normalizePreferences({ ...defaultPreferences, ...options.prefs } as Preferences);
  const prefListeners = new Set<() => void>();
  const pkg = { petId: "cat-1", selectionRevision: 2 };
  const base = createMockBackend({
    refreshCurrentPet: async () => ({ ...pkg, package: { ...pkg } }),
    listLocalActionClips: async () => options.listed ?? clips(),
    subscribeStartupReady: async (h) => {
      startupHandler = h;
      h({ ready: false } as PetLibrarySnapshot);
      return () => undefined;
    },
    getMousePosition: async () => ({ x: -1, y: -1 }),
    ...options.overrides,
  });
  const api = new Proxy(base, {
    get(target, key: string) {
      const value = target[key as keyof Backend];
      if (typeof value !== "function") return value;
      return (...args: unknown[]) => {
        calls.push([key, args]);
        return (value as (...a: unknown[]) => unknown)(...args);
      };
    },
  });
  const companions: PetCompanions = {
    hideSeekActive: () => false,
    cancelHideSeek: async () => undefined,
    hideSpeech: () => undefined,
    resetSpeech: () => undefined,
    speakLine: (kind) => void spoken.push(kind),
    greet: () => void spoken.push("greet"),
    fireDue: () => undefined,
  };
  const listen = <T>(event: string, h: (p: T) => void) => {
    const list = handlers.get(event) ?? [];
    list.push(h as (p: unknown) => void);
    handlers.set(event, list);
    return () => undefined;
  };
  const deps: PetControllerDeps = {
    backend: () => api,
    invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, [args]]);
      return { petId: args.petId, species: "cat", sprite: { hitbox: { x: 0, y: 0, width: 256, height: 256 } } } as T;
    },
    listen,
    listenConfirmed: async (event, h) => listen(event, h),
    inShell: true,
    prefs: {
      get: () => prefs,
      subscribe: (l) => (prefListeners.add(l), () => prefListeners.delete(l)),
      save: async (next) => {
        prefs = normalizePreferences(next);
        prefListeners.forEach((l) => l());
      },
    },
    companions,
    clock: { now: () => time.now, wall: () => time.now },
    random: () => (random.length > 0 ? random.shift()! : 0.5),
    scheduler: time,
    assetUrl: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    decode: async (url) =>
      Object.assign(new Image(), { src: url, naturalWidth: 64, naturalHeight: 64 }) as HTMLImageElement,
    viewport: () => ({ width: 253, height: 221 }),
    trace: () => undefined,
    debug: () => undefined,
    debugEnabled: () => false,
  };
  // jsdom's Image has read-only natural sizes; give the stand-ins writable ones
  Object.defineProperty(HTMLImageElement.prototype, "naturalWidth", { writable: true, configurable: true, value: 0 });
  Object.defineProperty(HTMLImageElement.prototype, "naturalHeight", { writable: true, configurable: true, value: 0 });
  const c = new PetController(deps);
  c.canvas.attach(document.createElement("canvas"));
  c.start();
  await settle();
  const h: Harness = {
    c,
    time,
    calls,
    names: () => calls.map(([n]) => n),
    emit: (event, payload) => (handlers.get(event) ?? []).forEach((fn) => fn(payload)),
    ready: async () => {
      startupHandler?.({ ready: true } as PetLibrarySnapshot);
      await settle();
      await time.advance(1200); // entrance glide
    },
    get prefs() {
      return prefs;
    },
    spoken,
    random,
  };
  return h;
}

const pointer = (type: string, x: number, y: number, extra: Partial<PointerEventInit> = {}) =>
  ({
    type,
    clientX: x,
    clientY: y,
    screenX: x + 1000,
    screenY: y + 500,
    button: 0,
    pointerId: 1,
    preventDefault() {},
    ...extra,
  }) as unknown as PointerEvent;

const ON_PET = { x: 120, y: 120 };

beforeEach(() => {
  drawn.length = 0;
  installCanvasStub();
});
afterEach(() => vi.restoreAllMocks());

describe("start-up and entrance", () => {
  it("waits for start-up, then sizes, plans, moves, reveals, glides and saves", async () => {
    const h = await harness();
    expect(h.names()).toContain("runtimeReady");
    expect(h.names()).not.toContain("setPetWindowSize");
    await h.ready();
    const entrance = h.calls.filter(([n]) =>
      ["setPetWindowSize", "planStartupEntrance", "movePetWindowOrigin", "revealPetWindow", "savePetPosition"].includes(
        n,
      ),
    );
    expect(entrance[0]).toEqual(["setPetWindowSize", [253, 221]]);
    expect(entrance[1][0]).toBe("planStartupEntrance");
    expect(entrance[2]).toEqual(["movePetWindowOrigin", [-344, 420]]);
    expect(entrance[3]).toEqual(["revealPetWindow", [{ petId: "cat-1", selectionRevision: 2 }]]);
    expect(entrance[4]).toEqual(["movePetWindowOrigin", [-344, 420]]);
    expect(entrance.at(-2)).toEqual(["movePetWindowOrigin", [72, 420]]);
    expect(entrance.at(-1)![0]).toBe("savePetPosition");
    expect(entrance.length).toBeGreaterThan(40); // one move per frame across 880 ms
    expect(h.spoken).toEqual(["greet"]);
    expect(h.c.getView().phase).toBe("visible");
    await h.time.advance(50);
    expect(h.c.actionClipKey).toBe("sit_idle");
  });

  it("a refused reveal leaves the pet hidden and asks for the current selection", async () => {
    const h = await harness({ overrides: { revealPetWindow: async () => false } });
    await h.ready();
    expect(h.c.petRevealed).toBe(false);
    expect(h.names().filter((n) => n === "refreshCurrentPet")).toHaveLength(2);
    expect(h.names()).not.toContain("savePetPosition");
  });

  it("gives up after three entrances without a drawable frame", async () => {
    const h = await harness();
    vi.spyOn(h.c.frameCache, "load").mockRejectedValue(new Error("broken"));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await h.ready();
    await h.time.advance(200);
    expect(h.c.getView().phase).toBe("error");
    expect(h.names().filter((n) => n === "planStartupEntrance")).toHaveLength(3);
    expect(h.names().filter((n) => n === "hidePetWindow").length).toBeGreaterThanOrEqual(4);
    expect(h.names()).not.toContain("revealPetWindow");
  });

  it("never shows a pet without sit_idle", async () => {
    const h = await harness({ listed: clips(["lick_paw", "sleep_loop"]) });
    await h.ready();
    expect(h.c.getView().phase).toBe("waitingClips");
    expect(h.names()).not.toContain("setPetWindowSize");
  });
});

describe("packages", () => {
  it("ignores older revisions and re-applies only a different package", async () => {
    const h = await harness();
    await h.ready();
    const applied = () => h.calls.filter(([n]) => n === "read_pet_runtime_config").length;
    expect(applied()).toBe(1);
    await h.c.applyPackage({ petId: "cat-1", selectionRevision: 1 }, 1, "cat-1");
    await h.c.applyPackage({ petId: "cat-1", selectionRevision: 2 }, 2, "cat-1");
    expect(applied()).toBe(1);
    expect(h.c.petRevealed).toBe(true);
    await h.c.applyPackage({ petId: "dog-2", selectionRevision: 2 }, 2, "dog-2");
    expect(applied()).toBe(2);
    expect(h.c.petId).toBe("dog-2");
  });

  it("a null package hides the window and waits for a package", async () => {
    const h = await harness();
    await h.ready();
    await h.c.applyPackage(null, 3, "");
    await settle();
    expect(h.calls.filter(([n]) => n === "hidePetWindow").at(-1)).toEqual([
      "hidePetWindow",
      [{ petId: "", selectionRevision: 3 }],
    ]);
    expect(h.c.getView().phase).toBe("waitingPackage");
  });
});

describe("playback requests", () => {
  it("plays a text request and drops one for another selection", async () => {
    const h = await harness();
    await h.ready();
    h.emit("pet-action-play", "lick_paw");
    await settle();
    expect(h.c.actionClipKey).toBe("lick_paw");
    h.emit("pet-action-play", { clipKey: "sit_idle", petId: "dog-2", selectionRevision: 5 });
    await settle();
    expect(h.c.actionClipKey).toBe("lick_paw");
    h.emit("pet-action-play", { clip_key: "sleep_loop", pet_id: "cat-1", selection_revision: 2 });
    await settle();
    expect(h.c.actionClipKey).toBe("sleep_loop");
    expect(h.c.asleep).toBe(true);
    await h.time.advance(3000);
    expect(h.c.actionClipKey).toBe("sleep_loop"); // it loops
    h.emit("pet-action-play", "lick_paw");
    await settle();
    expect(h.c.asleep).toBe(false);
    await h.time.advance(400); // 3 frames at 10 fps, then sit_idle (the only other idle clip)
    expect(h.c.actionClipKey).toBe("sit_idle");
  });

  it("draws a frame only when the timeline's index changes", async () => {
    const h = await harness();
    await h.ready();
    h.emit("pet-action-play", "lick_paw");
    await settle();
    drawn.length = 0;
    await h.time.advance(250); // 10 fps: indexes 1 and 2 fall in this window, across ~15 frames
    expect(drawn.filter((s) => s.includes("lick_paw"))).toEqual(
      ["/p/lick_paw/1.webp", "/p/lick_paw/2.webp"].map((p) => `asset://localhost/${encodeURIComponent(p)}?v=5`),
    );
  });

  it("finishes the pet's exit once for two requests", async () => {
    const h = await harness();
    h.emit("pet-exit-request", null);
    h.emit("pet-exit-request", null);
    await settle();
    expect(h.names().filter((n) => n === "finishPetExit")).toHaveLength(1);
  });
});

describe("pointer", () => {
  it("speaks the click line after 500 ms; a second press is a double click", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x, ON_PET.y), false);
    await h.time.advance(100);
    h.random.push(0); // the random action
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x, ON_PET.y), false);
    expect(h.spoken).toEqual(["greet", "doubleClick"]);
    await h.time.advance(600);
    expect(h.spoken).toEqual(["greet", "doubleClick"]);
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x, ON_PET.y), false);
    await h.time.advance(520);
    expect(h.spoken).toEqual(["greet", "doubleClick", "click"]);
  });

  it("starts a drag at 4 pixels, not at 3, and after a 300 ms hold", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerMove(pointer("pointermove", ON_PET.x + 3, ON_PET.y));
    expect(h.c.dragging).toBe(false);
    h.c.onPointerMove(pointer("pointermove", ON_PET.x + 4, ON_PET.y));
    expect(h.c.dragging).toBe(true);
    h.c.onPointerUp(pointer("pointerup", ON_PET.x + 10, ON_PET.y), false);
    await settle();
    const drag = h.calls.filter(([n]) => /Drag|dragPetWindow/.test(n));
    expect(drag[0]).toEqual(["beginPetDrag", [ON_PET.x + 1000, ON_PET.y + 500]]);
    expect(drag.at(-1)![0]).toBe("endPetDrag");
    expect(drag.at(-2)).toEqual(["dragPetWindow", [ON_PET.x + 1010, ON_PET.y + 500]]);
    await h.time.advance(600);
    expect(h.spoken).toEqual(["greet"]); // a drag speaks nothing

    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y, { pointerId: 2 }));
    await h.time.advance(320);
    expect(h.c.dragging).toBe(true);
  });

  it("opens the menu with the clip count on a right press", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y, { button: 2 }));
    const menu = h.calls.find(([n]) => n === "showPetMenu")!;
    expect(menu[1][1]).toBe(3); // the basic clips; typing is not an action of the menu
    expect(menu[1][0]).toEqual({ left: 24, top: 16, width: 205, height: 205 });
  });

  it.each([
    [0.8, -1, 0.82],
    [1.5, -1, null],
    [0.5, 1, null],
  ])("wheel at %f (deltaY %i) saves %j", async (scale, deltaY, saved) => {
    const h = await harness({ prefs: { scale } });
    await h.ready();
    expect(h.c.onWheel({ clientX: ON_PET.x, clientY: ON_PET.y, deltaY })).toBe(true);
    await settle();
    expect(h.prefs.scale).toBe(saved ?? scale);
  });
});

describe("sleep and typing", () => {
  it("falls asleep at the end of the clip during which the idle time ran out; a click wakes it", async () => {
    const h = await harness({ prefs: { sleepAfterSeconds: 5 } });
    await h.ready();
    await h.time.advance(3000);
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y, { button: 2 })); // does not count
    await h.time.advance(2200);
    expect(h.c.asleep).toBe(true);
    expect(h.c.actionClipKey).toBe("sleep_loop");
    expect(h.c.getView().sleep?.delays).toEqual([400, 1200, 2000]);

    h.emit("typing-pulse", null);
    expect(h.c.isTyping()).toBe(false);

    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x + 2, ON_PET.y), false);
    expect(h.c.asleep).toBe(false);
    await h.time.advance(50);
    expect(h.c.actionClipKey).toBe("sit_idle");
  });

  it("never sleeps without a sleep clip", async () => {
    const h = await harness({ prefs: { sleepAfterSeconds: 5 }, listed: clips(["sit_idle", "lick_paw"]) });
    await h.ready();
    await h.time.advance(8000);
    expect(h.c.asleep).toBe(false);
  });

  it("pulses step the typing frames and emit symbols; 3 s of quiet returns to idle clips", async () => {
    const h = await harness();
    await h.ready();
    h.emit("typing-pulse", null);
    await settle();
    expect(h.c.actionClipKey).toBe("typing");
    for (let i = 0; i < 4; i++) {
      await h.time.advance(100);
      h.emit("typing-pulse", null);
    }
    const typingDraws = drawn
      .filter((s) => s.includes("typing"))
      .map((s) => decodeURIComponent(s).match(/(\d)\.webp/)![1]);
    expect(typingDraws).toEqual(["0", "1", "2", "0", "1"]);
    expect(h.c.getView().symbols.map((s) => s.id)).toEqual([1, 2, 3]); // 100 ms apart: every second pulse
    await h.time.advance(3300);
    expect(h.c.isTyping()).toBe(false);
    expect(h.c.actionClipKey).not.toBe("typing");
    expect(h.c.getView().symbols).toEqual([]);
  });

  it("does not interrupt a requested clip", async () => {
    const h = await harness();
    await h.ready();
    h.emit("pet-action-play", "lick_paw");
    await settle();
    h.emit("typing-pulse", null);
    await settle();
    expect(h.c.actionClipKey).toBe("lick_paw");
    expect(h.c.isTyping()).toBe(false);
  });
});
