// The pet page under the fake bridge with real WebP clips. Chromium cannot route the shell's
// asset:// scheme, so an init script rewrites image sources of the form
// asset://localhost/<encoded path>?v=N to /__asset__/<encoded path>?v=N on the page's own origin
// before they are fetched, and a route serves those from disk. The page itself is the shipped
// build: it still makes the asset URLs the shell would get.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { defaultPreferences } from "../src/stores/preferences/defaults";
import { FakeShell } from "./harness";

export const FIXTURES = resolve(__dirname, "../tests/fixtures/pet");
export const CLIP_FRAMES: Record<string, number> = { sit_idle: 4, lick_paw: 3, sleep_loop: 2, typing: 3 };
export const PET = { petId: "cat-1", selectionRevision: 3 };
export const PLAN = { startX: -197, startY: 500, endX: 72, endY: 500, fromLeft: true };
/** The window for the default hitbox at scale 0.8: box 205 × 205 plus margins. */
export const WINDOW = { width: 253, height: 221 };
/** Points in the window: on the drawn block, and on a transparent pixel. */
export const OPAQUE = { x: 126, y: 160 };
export const TRANSPARENT = { x: 30, y: 40 };

export function petPreferences(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return { ...defaultPreferences, locale: "en", activePetId: PET.petId, ...overrides };
}

/** One installed clip playing the fixture frames of `folder` (`count` of them). */
export function localClip(clipKey: string, folder: string, count: number, updatedAtMs = 1700000000000) {
  return {
    clipKey,
    path: `${FIXTURES}/${folder}`,
    format: "webp",
    updatedAtMs,
    rawPath: null,
    taskId: null,
    manifestPath: `${FIXTURES}/${folder}/manifest.json`,
    fps: clipKey === "sleep_loop" ? 4 : 8,
    width: 128,
    height: 128,
    frames: Array.from({ length: count }, (_, i) => `${FIXTURES}/${folder}/frame_${String(i).padStart(3, "0")}.webp`),
  };
}

export function localClips(keys = Object.keys(CLIP_FRAMES), updatedAtMs = 1700000000000) {
  return keys.map((clipKey) => localClip(clipKey, clipKey, CLIP_FRAMES[clipKey], updatedAtMs));
}

export interface PetShell {
  shell: FakeShell;
  /** Where the fake back end says the cursor is, in window coordinates. */
  cursor: { x: number; y: number };
  /** Asset URLs the page asked for, as the shell would have received them. */
  assetRequests: string[];
  startupReady(): Promise<void>;
}

/** A fake back end with one selected pet, its runtime and its clips. */
export async function attachPetShell(page: Page, prefs = petPreferences()): Promise<PetShell> {
  const shell = new FakeShell();
  const state: PetShell = {
    shell,
    cursor: { ...TRANSPARENT },
    assetRequests: [],
    startupReady: () => shell.emit("startup-ready", { ready: true, pets: [] }, "pet"),
  };
  shell
    .reply("get_preferences", () => prefs)
    .reply("patch_preferences", (args) => void Object.assign(prefs, (args as { patch: object }).patch))
    .reply("get_pet_library_snapshot", () => ({ ready: false, pets: [] }))
    .reply("refresh_current_pet", () => ({ ...PET, package: { ...PET } }))
    .reply("read_pet_runtime_config", () => ({
      petId: PET.petId,
      name: "Mochi",
      species: "cat",
      sprite: { anchor: { x: 0.5, y: 1 }, hitbox: { x: 0, y: 0, width: 256, height: 256 } },
    }))
    .reply("list_local_action_clips", () => localClips())
    .reply("read_catalog_actions_cache", () => null)
    .reply("plan_startup_entrance", () => PLAN)
    .reply("reveal_pet_window", () => true)
    .reply("get_mouse_position", () => state.cursor);
  await shell.attach(page, "pet");
  await page.setViewportSize(WINDOW);
  await serveAssets(page, (url) => state.assetRequests.push(url));
  return state;
}

/**
 * Serves asset-protocol images from the fixtures: an init script rewrites image sources of the
 * form asset://localhost/<encoded path> to /__asset__/<encoded path> on the page's own origin
 * and a route answers those from disk (paths outside the fixtures are refused).
 */
export async function serveAssets(page: Page, onRequest: (assetUrl: string) => void = () => undefined): Promise<void> {
  await page.addInitScript(() => {
    const prefix = "asset://localhost/";
    const rewrite = (value: unknown) => {
      const url = String(value);
      return url.startsWith(prefix) ? `/__asset__/${url.slice(prefix.length)}` : url;
    };
    const desc = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src")!;
    Object.defineProperty(HTMLImageElement.prototype, "src", {
      ...desc,
      set(this: HTMLImageElement, value: string) {
        desc.set!.call(this, rewrite(value));
      },
    });
    // rendered images set their source as an attribute
    const setAttribute = Element.prototype.setAttribute;
    Element.prototype.setAttribute = function (this: Element, name: string, value: string) {
      const img = this instanceof HTMLImageElement && name.toLowerCase() === "src";
      setAttribute.call(this, name, img ? rewrite(value) : value);
    };
  });
  await page.route("**/__asset__/**", (route) => {
    const url = new URL(route.request().url());
    const encoded = url.pathname.slice("/__asset__/".length);
    onRequest(`asset://localhost/${encoded}${url.search}`);
    const file = decodeURIComponent(encoded);
    if (!file.startsWith(FIXTURES)) return route.fulfill({ status: 403 });
    return route.fulfill({ status: 200, contentType: "image/webp", body: readFileSync(file) });
  });
}

/** The colour the pet's frame shows at a window point: [r, g, b, a] (all 0 where no frame is). */
export function pixelAt(page: Page, point: { x: number; y: number }): Promise<number[]> {
  return page.evaluate(({ x, y }) => {
    const img = document.querySelector<HTMLImageElement>(".pet-sprite img.pet-frame");
    if (!img || !img.complete || !img.naturalWidth) return [0, 0, 0, 0];
    const r = img.getBoundingClientRect();
    if (x < r.left || y < r.top || x >= r.right || y >= r.bottom) return [0, 0, 0, 0];
    const scratch = document.createElement("canvas");
    scratch.width = img.naturalWidth;
    scratch.height = img.naturalHeight;
    const ctx = scratch.getContext("2d")!;
    ctx.drawImage(img, 0, 0);
    const px = Math.floor(((x - r.left) * img.naturalWidth) / r.width);
    const py = Math.floor(((y - r.top) * img.naturalHeight) / r.height);
    return Array.from(ctx.getImageData(px, py, 1, 1).data);
  }, point);
}

/** The source of the frame on show, or null. */
export function frameShown(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector<HTMLImageElement>(".pet-sprite img.pet-frame")?.src ?? null);
}

/** Starts counting the frames the page shows; read the count with `framesShown`. */
export function countFrames(page: Page): Promise<void> {
  return page.evaluate(() => {
    const w = window as unknown as { __framesShown?: number };
    if (w.__framesShown !== undefined) return;
    w.__framesShown = 0;
    const holder = document.querySelector(".pet-frames")!;
    new MutationObserver((records) => {
      for (const r of records) w.__framesShown! += r.addedNodes.length;
    }).observe(holder, { childList: true });
  });
}

export function framesShown(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __framesShown?: number }).__framesShown ?? 0);
}

export function clipShown(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector<HTMLElement>(".pet-sprite")?.dataset.clip ?? null);
}

export function phaseOf(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector<HTMLElement>("[data-phase]")?.dataset.phase ?? null);
}

export async function until(check: () => boolean | Promise<boolean>, timeoutMs = 10_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((ok) => setTimeout(ok, 25));
  }
}
