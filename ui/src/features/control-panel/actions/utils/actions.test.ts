import { describe, expect, it } from "vitest";
import type { ActionState } from "@/stores/library/store";
import { BASIC_ACTION_KEYS, type PetItem } from "@/features/control-panel/utils/petItems";
import type { LibraryEntry } from "@/features/control-panel/utils/startup";
import {
  actionGroups,
  actionLabel,
  actionList,
  actionView,
  catalogDefinitions,
  costLine,
  focusPet,
  focusPetName,
  generationEstimate,
  miniRound,
  miniShownShare,
  miniStillFor,
  nextPreviewSymbols,
  previewClipOf,
  needsPoses,
  paymentHintOfError,
  reconcilePaymentHint,
  requiredPoses,
  rowView,
  selectedAction,
  shortOfTreats,
  teachAvailability,
  focusToken,
  type CatalogDefinition,
  type OwnershipInputs,
} from "./actions";

const NINE = BASIC_ACTION_KEYS.slice(0, 9);
const TEN = [...BASIC_ACTION_KEYS];
const CATALOG = catalogDefinitions([
  { key: "drink_water", credits: 3, labels: { en: "Drink", zh: "喝水" }, generation: { mode: "image_to_video" } },
  { key: "moon_walk", credits: 4, labels: { en: "Moon walk", zh: "月球漫步" }, generation: {} },
  { key: "Bad Key", credits: 9, labels: {} },
  { key: "sit_idle", credits: 9, labels: {} },
  "not an object",
]);

const state = (actionKey: string, phase: string, extra: Partial<ActionState> = {}): ActionState => ({
  petId: "p",
  actionKey,
  phase,
  ...extra,
});

const item = (over: Partial<PetItem> = {}): PetItem => ({
  id: "p",
  name: "Listed",
  species: "cat",
  breed: null,
  sex: null,
  playable: false,
  local: { petId: "p", name: " Mochi " },
  listEntry: null,
  ...over,
});

describe("focus pet", () => {
  it("takes the provider's pet, else the preferences' one, and names it installed name → display name → item name", () => {
    const pets = [item(), item({ id: "q", local: null, name: "Q" })];
    expect(focusPet(pets, "", " q ")?.id).toBe("q");
    expect(focusPet(pets, "p", "q")?.id).toBe("p");
    expect(focusPet(pets, "", "")).toBeNull();
    expect(focusPet(pets, "gone", "")).toBeNull();
    expect(focusPetName(pets[0], { p: "Own" })).toBe("Mochi");
    expect(focusPetName(item({ local: { petId: "p", name: " " } }), { p: " Own " })).toBe("Own");
    expect(focusPetName(pets[1], {})).toBe("Q");
  });
});

describe("action list and groups", () => {
  const owned = (over: Partial<OwnershipInputs> = {}): OwnershipInputs => ({
    clipKeys: TEN,
    states: {},
    entry: null,
    sourceKeys: [],
    ...over,
  });

  it("nine basics list only the basics, even with a catalog; ten add the catalog and the pet's own catalog keys", () => {
    expect(actionList({ clipKeys: NINE, stateKeys: ["wave_paw"], catalog: CATALOG })).toEqual(TEN);
    expect(
      actionList({
        clipKeys: [...TEN, "zoom_zoom", "Moon_Walk"],
        stateKeys: ["jump", "typing", "9x"],
        catalog: CATALOG,
      }),
    ).toEqual([...TEN, "drink_water", "moon_walk", "zoom_zoom", "jump"]);
    // "sit" is the old name of sit_idle
    expect(actionList({ clipKeys: ["sit", ...TEN.slice(1)], stateKeys: [], catalog: CATALOG })).toHaveLength(12);
    const groups = actionGroups(actionList({ clipKeys: NINE, stateKeys: [], catalog: CATALOG }), CATALOG, owned());
    expect(groups.map((g) => g.id)).toEqual(["basic"]);
  });

  it.each<[string, Partial<OwnershipInputs>]>([
    ["an installed clip", { clipKeys: [...TEN, "moon_walk"] }],
    ["a ready state", { states: { moon_walk: state("moon_walk", "ready") } }],
    ["a state with rawUrl", { states: { moon_walk: state("moon_walk", "failed", { rawUrl: "https://x/raw.mp4" }) } }],
    ["a state with playablePath", { states: { moon_walk: state("moon_walk", "idle", { playablePath: "/p.zip" }) } }],
    [
      "a listed raw video",
      { entry: { id: "p", actions: [{ actionKey: "moon_walk", rawVideoUrl: "https://x/v.mp4" }] } },
    ],
    [
      "a listed playable zip",
      { entry: { id: "p", actions: [{ actionKey: "moon_walk", playableZipUrl: "https://x/z.zip" }] } },
    ],
    ["a local source", { sourceKeys: ["moon_walk"] }],
  ])("the extended title shows the credit sum until the pet owns one: %s", (_, over) => {
    const keys = [...TEN, "drink_water", "moon_walk"];
    expect(actionGroups(keys, CATALOG, owned())[1]).toEqual({
      id: "extended",
      title: "Extended actions (7)",
      keys: keys.slice(10),
    });
    expect(actionGroups(keys, CATALOG, owned(over))[1].title).toBe("Extended actions");
  });

  it("a sum of 0 (negative credits count 0) shows no amount; a key in no group goes to Other", () => {
    const free = catalogDefinitions([
      { key: "moon_walk", credits: -4 },
      { key: "drink_water", credits: 0 },
    ]);
    expect(actionGroups([...TEN, "moon_walk"], free, owned())[1].title).toBe("Extended actions");
    expect(actionGroups(["sit_idle", "Odd Key"], [], owned()).map((g) => [g.id, g.title, g.keys])).toEqual([
      ["basic", "Basic actions", ["sit_idle"]],
      ["other", "Other", ["Odd Key"]],
    ]);
  });
});

describe("labels", () => {
  const custom = (labels: Record<string, string>): CatalogDefinition => ({
    key: "moon_walk",
    credits: 1,
    labels,
    generation: {},
  });
  it.each<[string, CatalogDefinition | undefined, "en" | "de" | "zh", string]>([
    ["sit_idle", undefined, "de", "Sitzen"],
    ["drink_water", CATALOG[0], "de", "Wasser trinken"],
    ["moon_walk", custom({ en: "Moon walk", zh: "月球漫步" }), "zh", "月球漫步"],
    ["moon_walk", custom({ en: "Moon walk", zh: "月球漫步" }), "de", "Moon walk"],
    ["moon_walk", custom({ en: "  ", zh: "月球漫步" }), "en", "moon walk"],
    ["moon_walk", custom({ en: "Moon walk" }), "zh", "moon walk"],
    ["moon_walk", undefined, "en", "moon walk"],
    ["Odd_Key", undefined, "en", "Odd Key"],
  ])("%s with %j on a %s page → %s", (key, def, locale, label) => {
    expect(actionLabel(key, def, locale)).toBe(label);
  });
});

describe("generation estimate and the action view", () => {
  it.each([
    [0, 0],
    [72, 8],
    [90, 14],
    [180, 50],
    [360, 80],
    [400, 81],
    [600, 89],
    [6_000, 89],
    [-30, 0],
  ])("%i s → %i %%", (s, percent) => {
    expect(generationEstimate(s * 1000)).toBe(percent);
  });

  const NOW = 1_000_000_000;
  it.each<[string, ActionState | undefined, boolean, string, string, number | null, boolean]>([
    ["no state", undefined, false, "idle", "Not learned yet", null, false],
    ["no state, in flight", undefined, true, "waiting", "Checking existing action…", null, true],
    ["idle", state("k", "idle"), false, "idle", "Not learned yet", null, false],
    ["ready, in flight", state("k", "ready"), true, "waiting", "Checking existing action…", null, true],
    ["starting", state("k", "starting"), false, "waiting", "Submitting…", null, true],
    ["queued", state("k", "queued"), true, "waiting", "Queued", null, true],
    [
      "generating 90 s at 10 %",
      state("k", "generating", { percent: 10, phaseStartedAtMs: NOW - 90_000 }),
      false,
      "progress",
      "Learning",
      14,
      true,
    ],
    [
      "generating ahead of the estimate",
      state("k", "generating", { percent: 55.4, phaseStartedAtMs: NOW - 90_000 }),
      false,
      "progress",
      "Learning",
      55,
      true,
    ],
    [
      "generating in the future",
      state("k", "generating", { phaseStartedAtMs: NOW + 5_000 }),
      false,
      "progress",
      "Learning",
      0,
      true,
    ],
    ["downloading", state("k", "downloading", { percent: 42 }), false, "progress", "Practicing", 42, true],
    ["processing without percent", state("k", "processing"), false, "progress", "Practicing", 0, true],
    ["user_queued", state("k", "user_queued"), false, "waiting", "Waiting for generation", null, true],
    ["process_queued", state("k", "process_queued"), false, "waiting", "Waiting for processing…", null, true],
    ["ready", state("k", "ready"), false, "ready", "Learned", null, false],
    ["an unknown phase", state("k", "wobbling"), false, "idle", "Not learned yet", null, false],
  ])("%s", (_, s, inFlight, kind, label, percent, busy) => {
    const v = actionView(s, NOW, inFlight, "en");
    expect([v.kind, v.label, v.percent, v.busy]).toEqual([kind, label, percent, busy]);
  });

  it("a failed state shows its error, else the fallback", () => {
    expect(actionView(state("k", "failed", { error: "boom" }), NOW, false, "en")).toMatchObject({
      kind: "failed",
      label: "Didn't get it",
      error: "boom",
    });
    expect(actionView(state("k", "failed"), NOW, false, "en").error).toBe("Your pet couldn't learn this one.");
  });

  it("a row: an installed clip reads Learned; while the basics are taught a key not done shows its step", () => {
    const idle = actionView(undefined, NOW, false, "en");
    expect(rowView(idle, true, null, "en")).toMatchObject({ kind: "ready", label: "Learned" });
    expect(rowView(idle, false, null, "en")).toBe(idle);
    const failed = actionView(state("k", "failed"), NOW, false, "en");
    expect(rowView(failed, true, null, "en")).toBe(failed);
    expect(
      (["waiting", "learning", "practicing"] as const).map((step) => {
        const r = rowView(idle, false, step, "en");
        return [r.kind, r.label, r.busy];
      }),
    ).toEqual([
      ["waiting", "Preparing…", false],
      ["idle", "Learning", true],
      ["idle", "Practicing", true],
    ]);
    expect(rowView(idle, true, "done", "en").label).toBe("Learned");
  });
});

describe("teaching rules", () => {
  const PRIVATE: LibraryEntry = { id: "p", isPrivate: true, poses: [{ poseKey: "sit_straight" }] };
  const PUBLIC: LibraryEntry = {
    id: "p",
    isPrivate: false,
    actions: [{ actionKey: "lick_paw", rawVideoUrl: "https://x/l.mp4" }],
  };
  const base = { state: undefined, sourceKeys: [] as string[], localClip: false, inCatalog: false };

  it.each<[string, Parameters<typeof teachAvailability>[0], boolean, boolean]>([
    [
      "catalog key of a private pet, signed in, in the catalog",
      { ...base, key: "moon_walk", entry: PRIVATE, signedIn: true, inCatalog: true },
      true,
      false,
    ],
    ["catalog key not in the catalog", { ...base, key: "moon_walk", entry: PRIVATE, signedIn: true }, false, false],
    [
      "catalog key signed out",
      { ...base, key: "moon_walk", entry: PRIVATE, signedIn: false, inCatalog: true },
      false,
      false,
    ],
    [
      "catalog key with a task",
      {
        ...base,
        key: "moon_walk",
        entry: null,
        signedIn: false,
        state: state("moon_walk", "failed", { taskId: "t1" }),
      },
      true,
      true,
    ],
    [
      "catalog key installed",
      { ...base, key: "moon_walk", entry: PUBLIC, signedIn: false, localClip: true },
      true,
      true,
    ],
    ["basic of a private pet, signed in", { ...base, key: "sit_idle", entry: PRIVATE, signedIn: true }, true, false],
    ["basic of a private pet, signed out", { ...base, key: "sit_idle", entry: PRIVATE, signedIn: false }, false, false],
    [
      "basic of a public pet with a listed video, signed out",
      { ...base, key: "lick_paw", entry: PUBLIC, signedIn: false },
      true,
      true,
    ],
    [
      "basic of a public pet without media, signed in",
      { ...base, key: "scratch", entry: PUBLIC, signedIn: true },
      false,
      false,
    ],
    [
      "basic with a local source",
      { ...base, key: "scratch", entry: PUBLIC, signedIn: false, sourceKeys: ["scratch"] },
      true,
      true,
    ],
    [
      "basic with a raw url",
      { ...base, key: "scratch", entry: null, signedIn: false, state: state("scratch", "failed", { rawUrl: "u" }) },
      true,
      true,
    ],
  ])("%s", (_, inputs, allowed, rawSource) => {
    expect(teachAvailability(inputs)).toEqual({ allowed, rawSource });
  });

  it.each<[string, CatalogDefinition | undefined, string[]]>([
    ["typing", undefined, ["sit_straight"]],
    ["sit_pretty", undefined, ["sit_straight"]],
    ["sleep_loop", undefined, ["sleep"]],
    ["hide_seek", undefined, []],
    [
      "moon_walk",
      {
        key: "moon_walk",
        credits: 1,
        labels: {},
        generation: { mode: "first_last_frame_video", firstFramePose: "stand", lastFramePose: "stand" },
      },
      ["stand"],
    ],
    [
      "moon_walk",
      {
        key: "moon_walk",
        credits: 1,
        labels: {},
        generation: {
          mode: "reference_video",
          identityReference: "sleep",
          firstFramePose: "stand",
          lastFramePose: "jump",
        },
      },
      ["sleep"],
    ],
  ])("%s needs %j", (key, def, poses) => {
    expect(requiredPoses(key, def)).toEqual(poses);
  });

  it("needs poses only for a private pet without a raw source missing one", () => {
    const none = { allowed: true, rawSource: false };
    expect(needsPoses(["sleep"], none, PRIVATE)).toBe(true);
    expect(needsPoses(["sit_straight"], none, PRIVATE)).toBe(false);
    expect(needsPoses(["sleep"], { allowed: true, rawSource: true }, PRIVATE)).toBe(false);
    expect(needsPoses(["sleep"], none, PUBLIC)).toBe(false);
  });

  it("the cost line: amounts when signed in with a balance (warning when short), else the cost alone", () => {
    expect(costLine(5, true, 3)).toEqual({ kind: "amounts", balance: 3, required: 5, warning: true });
    expect(costLine(5, true, 5)).toEqual({ kind: "amounts", balance: 5, required: 5, warning: false });
    expect(costLine(5, true, null)).toEqual({ kind: "uses", credits: 5 });
    expect(costLine(5, false, 9)).toEqual({ kind: "uses", credits: 5 });
    expect(costLine(null, true, 3)).toBeNull();
    expect([shortOfTreats(5, 3), shortOfTreats(5, 5), shortOfTreats(null, 0), shortOfTreats(5, null)]).toEqual([
      true,
      false,
      false,
      false,
    ]);
  });
});

describe("payment hint", () => {
  it.each<[string, unknown, { requiredCredits: number; balance: number } | null]>([
    [
      "kind paymentRequired",
      { kind: "paymentRequired", required_credits: 5, balance: 3 },
      { requiredCredits: 5, balance: 3 },
    ],
    ["http 402", { kind: "http", status: 402 }, { requiredCredits: 0, balance: 0 }],
    ["the payment text", "Complete payment on the web to generate actions.", { requiredCredits: 0, balance: 0 }],
    ["a network error", { kind: "network" }, null],
  ])("a teach failure of %s", (_, err, hint) => {
    expect(paymentHintOfError(err)).toEqual(hint);
  });

  it.each<[string, number | null, { requiredCredits: number; balance: number } | null]>([
    ["balance unknown keeps it", null, { requiredCredits: 5, balance: 3 }],
    ["balance still short follows it", 4, { requiredCredits: 5, balance: 4 }],
    ["balance reaching the requirement clears it", 5, null],
  ])("%s", (_, balance, expected) => {
    expect(reconcilePaymentHint({ requiredCredits: 5, balance: 3 }, balance)).toEqual(expected);
  });

  it("a hint requiring nothing is cleared by any known balance", () => {
    expect(reconcilePaymentHint({ requiredCredits: 0, balance: 0 }, 0)).toBeNull();
    expect(reconcilePaymentHint(null, 3)).toBeNull();
  });
});

describe("selection", () => {
  const keys = [...TEN];
  it("a route focus on a listed key selects it once; a new nonce selects it again; an unlisted key changes nothing", () => {
    const focus = { clipKey: "lick_paw", nonce: "1" };
    const first = selectedAction({ keys, petId: "p", stored: "sit_idle", focus, lastFocus: null });
    expect(first).toEqual({ key: "lick_paw", appliedFocus: focusToken("p", focus) });
    // the user chose sit_idle afterwards: the same focus does not override it
    expect(selectedAction({ keys, petId: "p", stored: "sit_idle", focus, lastFocus: first.appliedFocus }).key).toBe(
      "sit_idle",
    );
    expect(
      selectedAction({
        keys,
        petId: "p",
        stored: "sit_idle",
        focus: { ...focus, nonce: "2" },
        lastFocus: first.appliedFocus,
      }).key,
    ).toBe("lick_paw");
    // another pet with the same key and nonce is a new focus
    expect(selectedAction({ keys, petId: "q", stored: "tease", focus, lastFocus: first.appliedFocus }).key).toBe(
      "lick_paw",
    );
    expect(
      selectedAction({
        keys,
        petId: "p",
        stored: "tease",
        focus: { clipKey: "moon_walk", nonce: "3" },
        lastFocus: null,
      }),
    ).toEqual({
      key: "tease",
      appliedFocus: null,
    });
  });

  it("without a focus: the stored key while listed, else the first, else none", () => {
    expect(selectedAction({ keys, petId: "p", stored: "moon_walk", focus: null, lastFocus: null }).key).toBe(
      "sit_idle",
    );
    expect(selectedAction({ keys: [], petId: null, stored: undefined, focus: null, lastFocus: null }).key).toBeNull();
  });
});

describe("previews", () => {
  it("an installed clip plays its frames as asset URLs with its revision; without frames there is none", () => {
    const toAsset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;
    expect(
      previewClipOf({ clipKey: "sit", frames: ["/a/0.webp", 3, " "], updatedAtMs: 17, fps: 0, width: 128.4 }, toAsset),
    ).toEqual({ key: "sit_idle", frames: ["asset://localhost/%2Fa%2F0.webp?v=17"], fps: 8, width: 128, height: 0 });
    expect(previewClipOf({ clipKey: "sit_idle", frames: [] }, toAsset)).toBeNull();
    expect(previewClipOf({ clipKey: "sit_idle", frames: "x" }, toAsset)).toBeNull();
    expect(previewClipOf(null, toAsset)).toBeNull();
  });

  it("typing symbols: one per loop, at most 12 kept, the text stepping through the species' set every 3 s", () => {
    let shown: ReturnType<typeof nextPreviewSymbols> = [];
    for (let i = 0; i < 15; i++) shown = nextPreviewSymbols(shown, i, "cat", i * 1_000, () => 0.5);
    expect(shown.map((s) => s.id)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
    expect(shown.map((s) => s.text).slice(0, 4)).toEqual(["🧶", "🧶", "🧶", "💕"]);
    const [low] = nextPreviewSymbols([], 0, "dog", 0, () => 0);
    expect([low.text, low.drift, low.rise]).toEqual(["🦴", -0.5, 0.5]);
  });

  it("miniature rounds never repeat an edge and fit within half the panel; the peek eases in and out", () => {
    const panel = { x: 0, y: 0, width: 240, height: 180 };
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    let edge = -1;
    for (let round = 0; round < 40; round++) {
      const r = miniRound(panel, edge, 0.8, random);
      expect(r.edge).not.toBe(edge);
      expect(r.width).toBeLessThanOrEqual(panel.width / 2 + 1e-6);
      expect(r.height).toBeLessThanOrEqual(panel.height / 2 + 1e-6);
      expect(Math.max(r.width, r.height)).toBeGreaterThan(8);
      edge = r.edge;
    }
    expect([0, 450, 900, 2_000, 2_400, 2_550, 2_700, 3_000].map(miniShownShare)).toEqual([0, 0.5, 1, 1, 1, 0.5, 0, 0]);
    // standing still while held out and while hidden: no drawing until it moves again
    expect([0, 899, 900, 2_000, 2_400, 2_699, 2_700, 3_000].map(miniStillFor)).toEqual([
      null,
      null,
      1_500,
      400,
      null,
      null,
      400,
      100,
    ]);
  });
});
