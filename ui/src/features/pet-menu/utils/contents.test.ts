import { describe, expect, it } from "vitest";
import { BASIC_CLIP_KEYS } from "@/lib/clipKeys";
import type { CatalogActionsReply } from "@/types";
import type { MenuClip } from "@/features/pet-menu/api";
import { buildContents, itemCount } from "./contents";

const clip = (clipKey: string, frames = 4): MenuClip => ({
  clipKey,
  frames: Array.from({ length: frames }, (_, i) => `${i}.webp`),
});
const ALL_BASICS = [...BASIC_CLIP_KEYS, "typing"].map((k) => clip(k)).concat(clip("hide_seek", 9));
const cache = (...keys: string[]): CatalogActionsReply => ({
  petId: "p",
  accountGeneration: 0,
  fetchedAtMs: 0,
  actions: keys.map((key) => ({ key, labels: { en: `EN ${key}`, zh: `ZH ${key}` } })),
});

describe("menu contents", () => {
  it("a pet without clips lists the eight basics to teach, nothing else", () => {
    const c = buildContents("p", 3, [], null, "en");
    expect(c.basics.map((b) => [b.clipKey, b.learned])).toEqual(BASIC_CLIP_KEYS.map((k) => [k, false]));
    expect(c.basics[0].label).toBe("Sit");
    expect(c.extended).toEqual([]);
    expect(c.hideSeekReady).toBe(false);
    expect(itemCount(c)).toBe(8);
  });

  it("reads keys trimmed, lower-cased and 'sit' as sit_idle", () => {
    const c = buildContents("p", 1, [clip(" SIT "), clip("Lick_Paw")], null, "en");
    expect(c.basics.filter((b) => b.learned).map((b) => b.clipKey)).toEqual(["sit_idle", "lick_paw"]);
  });

  it.each([
    ["9 frames", 9, true],
    ["8 frames", 8, false],
    ["10 frames", 10, false],
  ])("a hide_seek clip of %s makes the game %s", (_n, frames, ready) => {
    expect(buildContents("p", 1, [clip("hide_seek", frames)], null, "en").hideSeekReady).toBe(ready);
  });

  it("lists no learned catalog actions unless all ten basic clips are there", () => {
    const withoutTyping = ALL_BASICS.filter((c) => c.clipKey !== "typing");
    expect(buildContents("p", 1, [...withoutTyping, clip("wave_paw")], cache("wave_paw"), "en").extended).toEqual([]);
  });

  it("orders catalog actions as the cache does, unknown keys after them by name, with their labels", () => {
    const clips = [...ALL_BASICS, clip("zeta"), clip("alpha"), clip("wave_paw"), clip("custom_one"), clip("empty", 0)];
    const c = buildContents("p", 1, clips, cache("custom_one", "wave_paw"), "en");
    expect(c.extended).toEqual([
      { clipKey: "custom_one", label: "EN custom_one" },
      { clipKey: "wave_paw", label: "Wave paw" },
      { clipKey: "alpha", label: "alpha" },
      { clipKey: "zeta", label: "zeta" },
    ]);
    expect(buildContents("p", 1, clips, cache("custom_one"), "zh").extended[0].label).toBe("ZH custom_one");
  });

  it("counts the separator and caps the rows at 20", () => {
    const many = Array.from({ length: 15 }, (_, i) => clip(`act_${String.fromCharCode(97 + i)}`));
    expect(itemCount(buildContents("p", 1, [...ALL_BASICS, ...many], null, "en"))).toBe(20);
    expect(itemCount(buildContents("p", 1, [...ALL_BASICS, ...many.slice(0, 2)], null, "en"))).toBe(11);
  });
});
