import { describe, expect, it } from "vitest";
import {
  buildClipCatalog,
  buildIdlePool,
  chooseNextIdleClip,
  chooseOtherClip,
  entranceCandidates,
  isCatalogActionKey,
  normalizeClipKey,
  type LocalActionClip,
} from "./clips";

const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;

function local(clipKey: string, frameCount: number, updatedAtMs = 7): LocalActionClip {
  return {
    clipKey,
    fps: 10,
    width: 64,
    height: 64,
    updatedAtMs,
    frames: Array.from({ length: frameCount }, (_, i) => `/pets/p/${clipKey}/${i}.webp`),
  };
}

/** A random source that replays the given values. */
const seq = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

describe("clip keys", () => {
  it.each([
    ["  Sit_Idle ", "sit_idle"],
    ["sit", "sit_idle"],
    [" SIT ", "sit_idle"],
    ["lick_paw", "lick_paw"],
  ])("normalises %j to %j", (raw, key) => expect(normalizeClipKey(raw)).toBe(key));

  it.each([
    ["wave", true],
    [" Jump_2 ", true],
    ["2jump", false],
    ["jump-high", false],
    ["", false],
    ["sit_idle", false],
    ["typing", false],
    ["hide_seek", false],
    ["sit", false],
  ])("catalog action key %j → %s", (key, expected) => expect(isCatalogActionKey(key)).toBe(expected));
});

describe("clip catalog", () => {
  it("turns frame paths into asset URLs with the clip version", () => {
    const c = buildClipCatalog("p", [local("sit", 2, 1234)], [], asset);
    expect(c.clipMap.get("sit_idle")!.frames).toEqual([
      "asset://localhost/%2Fpets%2Fp%2Fsit%2F0.webp?v=1234",
      "asset://localhost/%2Fpets%2Fp%2Fsit%2F1.webp?v=1234",
    ]);
    expect(c.clipMap.get("sit_idle")!.version).toBe(1234);
    expect(c.sitLoopKeys).toEqual(["sit_idle"]);
    expect(c.sitLoopCount).toBe(1);
  });

  it("orders basic clips, adds catalog clips by key and drops empty or foreign ones", () => {
    const c = buildClipCatalog(
      "p",
      [
        local("tease", 2),
        local("zebra_walk", 3),
        local("lick_paw", 0), // basic clips are taken whatever their frame count
        local("Apple_Bob", 1),
        local("empty_one", 0),
        local("not-a-key", 2),
        local("sit_idle", 1),
        local("typing", 0),
        local("hide_seek", 8),
      ],
      [],
      asset,
    );
    expect(c.clips.map((x) => x.clipKey)).toEqual(["sit_idle", "lick_paw", "tease"]);
    expect([...c.clipMap.keys()]).toEqual(["sit_idle", "lick_paw", "tease", "apple_bob", "zebra_walk"]);
    expect(c.typingClip).toBeNull();
    expect(c.hideSeekClip).toBeNull();
  });

  it("keeps the later listing of one key and accepts typing and 9-frame hide-seek clips", () => {
    const c = buildClipCatalog(
      "p",
      [local("sit_idle", 2, 1), local("SIT", 5, 2), local("typing", 1), local("hide_seek", 9)],
      [],
      asset,
    );
    expect(c.clipMap.get("sit_idle")!.frames).toHaveLength(5);
    expect(c.typingClip?.frames).toHaveLength(1);
    expect(c.hideSeekClip?.frames).toHaveLength(9);
  });

  it.each([
    ["sit_idle among others", ["sleep_loop", "lick_paw", "sit_idle"], ["sit_idle"]],
    ["no sit_idle: the first other basic clip", ["scratch", "sleep_loop", "lick_paw"], ["lick_paw"]],
    ["only the sleep loop", ["sleep_loop"], ["sleep_loop"]],
    ["no basic clip at all", ["typing", "hide_seek", "wave_paw"], []],
  ])("the clip the pet rests on: %s", (_name, keys, rest) => {
    const c = buildClipCatalog(
      "p",
      keys.map((k) => local(k, 2)),
      [],
      asset,
    );
    expect(c.sitLoopKeys).toEqual(rest);
    expect(c.sitLoopCount).toBe(rest.length);
  });
});

describe("idle pool", () => {
  const all = ["sit_idle", "lick_paw", "look_around", "sleep_loop", "scratch", "happy_squint", "tongue_boop", "tease"];
  const def = (key: string, mode: string, firstFramePose: string) => ({ key, generation: { mode, firstFramePose } });

  it.each([
    [
      "all basic clips, sleep left out",
      [...all].reverse(),
      [],
      ["sit_idle", "lick_paw", "look_around", "scratch", "happy_squint", "tongue_boop", "tease"],
    ],
    ["only sleep_loop", ["sleep_loop"], [], ["sleep_loop"]],
    [
      "qualifying catalog clips appended once, in definition order",
      ["sit_idle", "wave", "jump", "nod"],
      [
        def("wave", "first_last_frame_video", " sit_straight "),
        def("jump", "reference_video", "sit_straight"),
        def("nod", "first_last_frame_video", "stand"),
        def("wave", "first_last_frame_video", "sit_straight"),
        def("absent", "first_last_frame_video", "sit_straight"),
      ],
      ["sit_idle", "wave"],
    ],
    ["no clips", [], [], []],
  ])("%s", (_name, keys, defs, pool) => expect(buildIdlePool(keys, defs)).toEqual(pool));
});

describe("choosing the next idle clip", () => {
  it.each([
    ["empty pool", [], null, [0], null],
    ["sit_idle nine times in ten", ["sit_idle", "lick_paw"], "lick_paw", [0.89], "sit_idle"],
    ["after sit_idle the other clip", ["sit_idle", "lick_paw"], "sit_idle", [0.1, 0.0], "lick_paw"],
    ["after lick_paw only sit_idle is left", ["sit_idle", "lick_paw"], "lick_paw", [0.95, 0.99], "sit_idle"],
    ["one-in-ten picks among the others", ["sit_idle", "lick_paw", "tease"], "lick_paw", [0.9, 0.6], "tease"],
    ["single clip follows itself", ["sit_idle"], "sit_idle", [0.1], "sit_idle"],
    ["no sit_idle: uniform without current", ["lick_paw", "tease", "scratch"], "tease", [0.5], "scratch"],
    ["no current: whole pool", ["lick_paw", "tease"], null, [0.99], "tease"],
  ])("%s", (_name, pool, current, randoms, expected) => {
    expect(chooseNextIdleClip(pool, current, seq(...randoms))).toBe(expected);
  });

  it("never repeats a clip when others exist (seeded run)", () => {
    let s = 42;
    const rnd = () => (s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const pool = ["sit_idle", "lick_paw", "look_around", "scratch"];
    let current: string | null = null;
    let sitAfterOther = 0;
    let others = 0;
    for (let i = 0; i < 2000; i++) {
      const next: string = chooseNextIdleClip(pool, current, rnd)!;
      expect(next).not.toBe(current);
      if (current !== null && current !== "sit_idle") {
        others++;
        if (next === "sit_idle") sitAfterOther++;
      }
      current = next;
    }
    expect(sitAfterOther / others).toBeGreaterThan(0.85);
  });

  it("random action picks among the others", () => {
    expect(chooseOtherClip(["sit_idle", "tease"], "sit_idle", seq(0))).toBe("tease");
    expect(chooseOtherClip([], null, seq(0))).toBeNull();
  });
});

describe("entrance candidates", () => {
  it("starts with the sit clip, then the other basic clips in order", () => {
    const c = buildClipCatalog(
      "p",
      [local("tease", 1), local("lick_paw", 1), local("sit_idle", 1), local("wave", 1)],
      [],
      asset,
    );
    expect(entranceCandidates(c.clips)).toEqual(["sit_idle", "lick_paw", "tease"]);
    const noSit = buildClipCatalog("p", [local("tease", 1), local("lick_paw", 1)], [], asset);
    expect(entranceCandidates(noSit.clips)).toEqual(["lick_paw", "tease"]);
    expect(entranceCandidates([])).toEqual([]);
  });
});
