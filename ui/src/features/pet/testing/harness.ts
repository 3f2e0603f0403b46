// Test support for the pet page's units: a fake pet api on the browser mock that records every
// call and delivers events by name, fake time, canvas stand-ins, and the controller harness.
import { vi } from "vitest";
import { mockBridge, type Bridge } from "@/lib/bridge";
import { defaultPreferences, normalizePreferences } from "@/stores/preferences/defaults";
import { settle } from "@/testing/async";
import { FakeTime } from "@/testing/fakeTime";
import { recordCalls } from "@/testing/recorder";
import type { PetLibrarySnapshot, Preferences } from "@/types";
import { createPetApi, type PetApi } from "@/features/pet/api";
import { idleCompanions, type PetCompanions } from "@/features/pet/controller/companions";
import { PetController, type PetControllerDeps } from "@/features/pet/controller/controller";
import type { LocalActionClip } from "@/features/pet/utils/clips";

export { settle };

export const FRAMES: Record<string, number> = { sit_idle: 4, lick_paw: 3, sleep_loop: 2, typing: 3 };

export function clips(keys = Object.keys(FRAMES)): LocalActionClip[] {
  return keys.map((clipKey) => ({
    clipKey,
    fps: clipKey === "sleep_loop" ? 4 : 10,
    width: 64,
    height: 64,
    updatedAtMs: 5,
    frames: Array.from({ length: FRAMES[clipKey] }, (_, i) => `/p/${clipKey}/${i}.webp`),
  }));
}

export const assetUrl = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;

/** Image stand-ins decoded at once (64 × 64). */
export const decode = async (url: string) =>
  Object.assign(new Image(), { src: url, naturalWidth: 64, naturalHeight: 64 }) as HTMLImageElement;

/**
 * Stand-ins for what jsdom cannot do: every frame shown in the pet's frame holder is recorded in
 * `drawn` (image sources); every pixel read back from a scratch canvas is opaque. The holder sits
 * at (24, 16), 205 × 205, as in the real window.
 */
export const drawn: string[] = [];
export function installCanvasStub(): void {
  drawn.length = 0;
  const scratch = {
    drawImage: () => undefined,
    getImageData: (_x: number, _y: number, w: number, h: number) => ({
      data: new Uint8ClampedArray(w * h * 4).fill(255),
    }),
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => scratch as unknown as CanvasRenderingContext2D,
  );
  const record = (nodes: Node[]) => {
    for (const n of nodes) if (n instanceof HTMLImageElement) drawn.push(n.src);
  };
  const replaceChild = Element.prototype.replaceChild;
  vi.spyOn(HTMLDivElement.prototype, "replaceChild").mockImplementation(function <T extends Node>(
    this: HTMLDivElement,
    node: Node,
    child: T,
  ) {
    record([node]);
    return replaceChild.call(this, node, child) as T;
  });
  const replaceChildren = Element.prototype.replaceChildren;
  vi.spyOn(HTMLDivElement.prototype, "replaceChildren").mockImplementation(function (
    this: HTMLDivElement,
    ...nodes: (Node | string)[]
  ) {
    record(nodes.filter((n): n is Node => typeof n !== "string"));
    replaceChildren.apply(this, nodes);
  });
  vi.spyOn(HTMLDivElement.prototype, "getBoundingClientRect").mockImplementation(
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
  // jsdom's Image has read-only natural sizes; give the stand-ins writable ones
  Object.defineProperty(HTMLImageElement.prototype, "naturalWidth", { writable: true, configurable: true, value: 0 });
  Object.defineProperty(HTMLImageElement.prototype, "naturalHeight", { writable: true, configurable: true, value: 0 });
}

export const PET_PACKAGE = { petId: "cat-1", selectionRevision: 2 };

export interface PetDepsOptions {
  overrides?: Partial<PetApi>;
  prefs?: Partial<Preferences>;
  listed?: LocalActionClip[];
  companions?: Partial<PetCompanions>;
  /** The window's native sprite layer (none by default, as in a plain browser). */
  layer?: (message: string) => void;
}

/**
 * Every dependency of the pet page's units, faked: the pet api answers like the browser mock
 * except for the selected package, its runtime and clips (and `overrides`), and records calls.
 */
export function fakePetDeps(options: PetDepsOptions = {}) {
  const time = new FakeTime();
  const listeners = new Map<string, Array<(p: unknown) => void>>();
  let startupHandler: ((s: PetLibrarySnapshot) => void) | null = null;
  const spoken: string[] = [];
  const random: number[] = [];
  let prefs = normalizePreferences({ ...defaultPreferences, ...options.prefs } as Preferences);
  const prefListeners = new Set<() => void>();
  const listen = <T>(event: string, h: (p: T) => void) => {
    const list = listeners.get(event) ?? [];
    list.push(h as (p: unknown) => void);
    listeners.set(event, list);
    return () => undefined;
  };
  const events: Bridge = { call: mockBridge.call, listen, listenConfirmed: async (event, h) => listen(event, h) };
  const base: PetApi = {
    ...createPetApi(events),
    refreshCurrentPet: async () => ({ ...PET_PACKAGE, package: { ...PET_PACKAGE } }),
    readPetRuntimeConfig: async (petId) => ({
      petId,
      species: "cat",
      sprite: { hitbox: { x: 0, y: 0, width: 256, height: 256 } },
    }),
    listLocalActionClips: async () => options.listed ?? clips(),
    subscribeStartupReady: async (h) => {
      startupHandler = h;
      h({ ready: false } as PetLibrarySnapshot);
      return () => undefined;
    },
    getMousePosition: async () => ({ x: -1, y: -1 }),
    // Sent for their effect alone (the browser mock answers none of them): the tests read the calls.
    setPetWindowSize: async () => undefined,
    movePetWindowOrigin: async () => undefined,
    resetPetPosition: async () => undefined,
    finishPetExit: async () => undefined,
    savePetPosition: async () => undefined,
    setCursorPassthrough: async () => undefined,
    setCursorHitRegion: async () => undefined,
    beginPetDrag: async () => undefined,
    dragPetWindow: async () => undefined,
    endPetDrag: async () => undefined,
    ...options.overrides,
  };
  const recorder = recordCalls(base);
  const companions: PetCompanions = {
    ...idleCompanions,
    speakLine: (kind) => void spoken.push(kind),
    greet: () => void spoken.push("greet"),
    ...options.companions,
  };
  const deps: PetControllerDeps = {
    api: recorder.api,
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
    clock: time.clock,
    random: () => (random.length > 0 ? random.shift()! : 0.5),
    scheduler: time,
    assetUrl,
    decode,
    spriteLayer: options.layer ?? null,
    viewport: () => ({ width: 253, height: 221 }),
    trace: () => undefined,
    debug: () => undefined,
    debugEnabled: () => false,
  };
  return {
    deps,
    time,
    calls: recorder.calls,
    names: recorder.names,
    emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((fn) => fn(payload)),
    startupReady: (ready: boolean) => startupHandler?.({ ready } as PetLibrarySnapshot),
    get prefs() {
      return prefs;
    },
    spoken,
    random,
  };
}

export type FakePetDeps = ReturnType<typeof fakePetDeps>;

export interface Harness extends Omit<FakePetDeps, "deps" | "startupReady"> {
  c: PetController;
  /** Start-up finishes; the entrance runs to its end. */
  ready(): Promise<void>;
}

/** A started controller on fake deps, its frame holder attached, waiting for start-up. */
export async function harness(options: PetDepsOptions = {}): Promise<Harness> {
  const fake = fakePetDeps(options);
  const c = new PetController(fake.deps);
  c.frame.attach(document.createElement("div"));
  c.start();
  await settle();
  return Object.assign(fake, {
    c,
    ready: async () => {
      fake.startupReady(true);
      await settle();
      await fake.time.advance(1200); // entrance glide
    },
  });
}

export const pointer = (type: string, x: number, y: number, extra: Partial<PointerEventInit> = {}) =>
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

/** A point on the pet (inside the frame holder; every frame pixel reads opaque). */
export const ON_PET = { x: 120, y: 120 };
