// The clip player on fake time with canvas stand-ins: one-shot clips hand over to the prefetched
// idle clip, a start overtaken by another never draws, undrawable clips leave, and a hold lends
// the frame holder.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, settle } from "@/testing/async";
import {
  assetUrl,
  clips,
  decode,
  drawn,
  fakePetDeps,
  installCanvasStub,
  type PetDepsOptions,
} from "@/features/pet/testing/harness";
import { buildClipCatalog, emptyCatalog, TYPING_CLIP_KEY } from "@/features/pet/utils/clips";
import type { FrameDecoder } from "@/lib/playback/frameCache";
import { ClipPlayer, type ClipPlayerHost } from "./clipPlayer";
import { SleepWatch } from "./sleepWatch";

beforeEach(() => installCanvasStub());
afterEach(() => vi.restoreAllMocks());

function playerWith(
  options: PetDepsOptions & { decoder?: FrameDecoder; keys?: string[]; layer?: (message: string) => void } = {},
) {
  const fake = fakePetDeps(options);
  fake.deps.decode = options.decoder ?? decode;
  fake.deps.spriteLayer = options.layer ?? null;
  const sleep = new SleepWatch(fake.time.clock);
  const host = {
    hideSeek: () => false,
    packageRequest: () => 1,
    petRevealed: () => true,
    startupEntrance: () => false,
    dragging: () => false,
    onNoClipsLeft: vi.fn(),
    changed: vi.fn(),
    lettersMoved: vi.fn(),
  } satisfies ClipPlayerHost;
  const player = new ClipPlayer(fake.deps, sleep, host);
  player.frame.attach(document.createElement("div"));
  const catalog = { ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(options.keys), [], assetUrl) };
  player.adopt(catalog);
  return { fake, sleep, host, player };
}

const frame = (clip: string, i: number) => assetUrl(`/p/${clip}/${i}.webp`) + "?v=5";

describe("clip player", () => {
  it("plays a one-shot clip on its timeline, then the prefetched idle clip", async () => {
    const { fake, player } = playerWith();
    await player.start({ clipKey: "lick_paw" });
    expect(drawn).toEqual([frame("lick_paw", 0)]);
    // 3 frames at 10 fps; each frame is drawn once, when its index comes up
    for (let t = 0; t < 400; t += 16) {
      fake.time.now += 16;
      player.advance(fake.time.now);
      await settle(1);
    }
    expect(drawn.slice(0, 3)).toEqual([0, 1, 2].map((i) => frame("lick_paw", i)));
    expect(player.clipKey).toBe("sit_idle"); // nine times in ten; random is 0.5
    expect(drawn[3]).toBe(frame("sit_idle", 0));
  });

  it("a start overtaken by another never draws", async () => {
    const held = deferred<HTMLImageElement>();
    const decoder: FrameDecoder = (url) => (url.includes("lick_paw") ? held.promise : decode(url));
    const { player } = playerWith({ decoder });
    const first = player.start({ clipKey: "lick_paw" });
    await player.start({ clipKey: "sit_idle" });
    held.resolve(await decode(frame("lick_paw", 0)));
    await first;
    expect(drawn.filter((s) => s.includes("lick_paw"))).toEqual([]);
    expect(player.clipKey).toBe("sit_idle");
  });

  it("drops a clip that cannot be drawn; with none left the pet cannot be shown", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const decoder: FrameDecoder = () => Promise.reject(new Error("corrupt"));
    const { player, host } = playerWith({ decoder, keys: ["sit_idle", "lick_paw"] });
    await player.start({ clipKey: "lick_paw" });
    expect(player.has("lick_paw")).toBe(false);
    expect(player.idlePool()).toEqual(["sit_idle"]);
    expect(player.clipKey).toBeNull();
    expect(host.onNoClipsLeft).not.toHaveBeenCalled();
    await player.start({ clipKey: "sit_idle" });
    expect(player.clipCount).toBe(0);
    expect(host.onNoClipsLeft).toHaveBeenCalledTimes(1);
  });

  it("sleeps in the sleep loop once the idle time ran out, and a catalog without it wakes the pet", async () => {
    const { fake, player, sleep } = playerWith({ prefs: { sleepAfterSeconds: 5 } });
    fake.time.now += 5000;
    await player.playNextAuto();
    expect(player.clipKey).toBe("sleep_loop");
    expect(sleep.asleep).toBe(true);
    player.adopt({ ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(["sit_idle"]), [], assetUrl) });
    expect(sleep.asleep).toBe(false);
    expect(player.clipKey).toBeNull();
  });

  it("a hold stops playback and lends the frame holder until its holder releases it", async () => {
    const { player } = playerWith();
    await player.start({ clipKey: "lick_paw" });
    const hold = player.hold(TYPING_CLIP_KEY);
    expect(player.playing).toBe(false);
    expect(player.clipKey).toBe(TYPING_CLIP_KEY);
    expect(player.fromAuto).toBe(true);
    expect(player.holds(hold)).toBe(true);
    player.release("sit_idle"); // not the holder's key
    expect(player.clipKey).toBe(TYPING_CLIP_KEY);
    await player.start({ clipKey: "sit_idle" });
    expect(player.holds(hold)).toBe(false); // a start ends the hold
    player.release(TYPING_CLIP_KEY);
    expect(player.clipKey).toBe("sit_idle");
  });

  describe("with the window's native sprite layer", () => {
    // What the layer was told, parsed; the holder stand-in sits at (24, 16), 205 × 205.
    function layered() {
      const messages: Array<{ frame: string | null; rect?: number[]; keep?: string[] }> = [];
      const setup = playerWith({ layer: (m) => void messages.push(JSON.parse(m)) });
      const holder = document.createElement("div");
      setup.player.frame.attach(holder);
      return { ...setup, messages, holder };
    }
    const at = [24, 16, 205, 205];

    it("is told each frame once, when its index comes up, and nothing between", async () => {
      const { fake, player, messages, holder } = layered();
      await player.start({ clipKey: "lick_paw" });
      expect(messages).toEqual([{ frame: frame("lick_paw", 0), rect: at }]);
      const told: number[] = [];
      for (let t = 0; t < 400; t += 16) {
        fake.time.now += 16;
        player.advance(fake.time.now);
        await settle(1);
        told.push(messages.length);
      }
      // one message per index change (frames 1 and 2, then the idle clip's first), the frames
      // still in use with the first one after a clip started; none on the ticks between
      expect(messages.map((m) => m.frame)).toEqual([
        frame("lick_paw", 0),
        frame("lick_paw", 1),
        frame("lick_paw", 2),
        frame("sit_idle", 0),
      ]);
      expect(new Set(told).size).toBe(messages.length);
      expect(messages[1].keep).toEqual(expect.arrayContaining([frame("lick_paw", 2), frame("sit_idle", 3)]));
      expect(messages[2].keep).toBeUndefined();
      // the view has no frame element to draw; the holder names the frame and its place
      expect(holder.children).toHaveLength(0);
      expect(holder.dataset.frame).toBe(frame("sit_idle", 0));
      expect(holder.dataset.at).toBe("0 0 256 256");
    });

    it("is told to show nothing once when the frame goes or is hidden, and the frame again after", async () => {
      const { player, messages } = layered();
      await player.start({ clipKey: "lick_paw" });
      player.frame.setHidden(true);
      player.frame.setHidden(true);
      player.frame.setHidden(false);
      player.blank();
      player.blank();
      expect(messages.map((m) => m.frame)).toEqual([frame("lick_paw", 0), null, frame("lick_paw", 0), null]);
    });

    it("leaves the frames to the page while sprites that follow them show, and takes them back after", async () => {
      const { fake, player, messages, holder } = layered();
      await player.start({ clipKey: "sleep_loop", loop: true });
      player.frame.setPageDraws(true);
      expect(holder.firstElementChild?.className).toBe("pet-frame");
      expect(holder.dataset.frame).toBeUndefined();
      for (let t = 0; t < 600; t += 50) {
        fake.time.now += 50;
        player.advance(fake.time.now);
      }
      expect(drawn.length).toBeGreaterThan(1); // the page went on drawing the frames
      expect(messages.map((m) => m.frame)).toEqual([frame("sleep_loop", 0), null]);
      // back: the frame element leaves the view at once, the layer takes over once it has
      const now = (holder.firstElementChild as HTMLImageElement).src;
      player.frame.setPageDraws(false);
      expect(holder.children).toHaveLength(0);
      expect(messages).toHaveLength(2);
      await vi.waitFor(() => expect(messages).toHaveLength(3));
      expect(messages[2]).toEqual({ frame: now, rect: at });
    });

    it("sends the sprites over the frame in window pixels, each image once and again when it changes", async () => {
      const { player, messages, holder } = layered();
      await player.start({ clipKey: "lick_paw" });
      const f = player.frame;
      f.defineImage("z", "data:image/png;base64,AAAA");
      const z = { image: "z", rect: { x: 10, y: 20, width: 30, height: 40 }, opacity: 0.5 };
      // an image never defined and a sprite that cannot be seen are left out
      f.setSprites([z, { ...z, image: "unknown" }, { ...z, opacity: 0 }]);
      f.setSprites([z]);
      f.defineImage("z", "data:image/png;base64,BBBB");
      f.setSprites([z]);
      f.setSprites([]);
      f.setSprites([]);
      const k = 205 / 256; // the holder's size over the box's
      const sprite = {
        image: "z",
        rect: [24 + 10 * k, 16 + 20 * k, 30 * k, 40 * k].map((v) => Math.round(v * 100) / 100),
        opacity: 0.5,
      };
      // (the frames still in use ride along with the first of them)
      expect(messages.slice(1).map((m) => ({ ...m, keep: undefined }))).toEqual([
        { frame: frame("lick_paw", 0), rect: at, sprites: [sprite], images: { z: "data:image/png;base64,AAAA" } },
        { frame: frame("lick_paw", 0), rect: at, sprites: [sprite], images: { z: "data:image/png;base64,BBBB" } },
        { frame: frame("lick_paw", 0), rect: at },
      ]);
      expect(holder.dataset.sprites).toBeUndefined();
      // hidden (the game draws the pet): neither the frame nor the sprites
      f.setSprites([z]);
      f.setHidden(true);
      expect(messages.at(-1)).toEqual({ frame: null });
    });

    it("leaves a frame it cannot draw (not an asset file) to the page", async () => {
      const { player, messages, holder } = layered();
      const remote = Object.assign(new Image(), {
        src: "https://cdn.example/f.webp",
        naturalWidth: 64,
        naturalHeight: 64,
      });
      player.drawStill(remote);
      expect(holder.firstElementChild).toBe(remote);
      expect(messages).toEqual([]);
      const local = await decode(frame("sit_idle", 0));
      player.drawStill(local);
      expect(holder.children).toHaveLength(0);
      expect(messages).toEqual([{ frame: frame("sit_idle", 0), rect: at }]);
    });
  });
});
