import { describe, expect, it } from "vitest";
import {
  adoptErrorText,
  checkoutErrorText,
  premiumPetCount,
  recordFromBatch,
  stepOfPhase,
  type BasicsBatch,
} from "./adoption";

describe("checkout failures", () => {
  it.each([
    ["premium_checkout:not_signed_in", "Sign in to unlock Premium Pets"],
    ["premium_checkout:account_changed", "Your account changed during verification. Try again."],
    ["Premium Pack is not available", "Premium Pack is not available right now."],
    ["Payment is disabled", "Premium Pack is not available right now."],
    [new Error("premium_checkout:not_signed_in"), "Sign in to unlock Premium Pets"],
    ["network down", "Could not open checkout. Try again."],
    [{ kind: "network" }, "Could not open checkout. Try again."],
    [null, "Could not open checkout. Try again."],
  ])("%j shows %s", (err, text) => expect(checkoutErrorText(err)).toBe(text));
});

describe("adoption failures", () => {
  it.each([
    ["premium_adopt:not_signed_in", "Sign In"],
    ["premium_adopt:no_entitlement", "Unlock all premium pets with Premium Pack."],
    ["premium_adopt:verify_failed", "Could not verify Premium access. Check your connection and try again."],
    ["premium_adopt:account_changed", "Your account changed during verification. Try again."],
    ["premium_adopt:unknown_pack", "Refresh the pet list while online, then try again."],
    ["disk full", "disk full"],
    [new Error("no such pet"), "no such pet"],
    ["", "Adopt failed"],
    [undefined, "Adopt failed"],
  ])("%j shows %s", (err, text) => expect(adoptErrorText(err)).toBe(text));
});

describe("learning steps of action phases", () => {
  it.each([
    ["starting", "learning"],
    ["queued", "learning"],
    ["generating", "learning"],
    ["downloading", "learning"],
    ["user_queued", "waiting"],
    ["process_queued", "waiting"],
    ["processing", "practicing"],
    ["ready", "done"],
    ["failed", null],
    ["idle", null],
  ])("%s → %s", (phase, step) => expect(stepOfPhase(phase)).toBe(step));
});

describe("the record built from a batch", () => {
  const batch = (clipKeys: string[], itemResults: BasicsBatch["itemResults"]): BasicsBatch => ({
    batchId: "b1",
    petId: "p1",
    clipKeys,
    currentClipKey: "typing",
    itemResults,
    status: "active",
    createdAtMs: 1,
  });

  it("counts done keys, marks the others waiting, and notes a missing sit_idle", () => {
    const r = recordFromBatch(
      batch(["sleep_loop", "typing", "hide_seek"], { sleep_loop: "done", typing: "failed", hide_seek: "pending" }),
    );
    expect(r).toEqual({
      done: 1,
      total: 3,
      steps: [
        { clipKey: "sleep_loop", step: "done" },
        { clipKey: "typing", step: "waiting" },
        { clipKey: "hide_seek", step: "waiting" },
      ],
      queueClipKeys: ["sleep_loop", "typing", "hide_seek"],
      currentClipKey: "typing",
      batchId: "b1",
      missingVideoKeys: ["sit_idle"],
      sitMissingFromBatch: true,
    });
  });

  it.each([["sit_idle"], ["sit"]])("a batch with %s misses nothing", (key) => {
    const r = recordFromBatch(batch([key], { [key]: "pending" }));
    expect([r.missingVideoKeys, r.sitMissingFromBatch]).toEqual([[], false]);
  });
});

it("the premium pet count counts distinct public premium entries", () => {
  expect(
    premiumPetCount([
      { id: "a", publicPack: "premium" },
      { id: "a", publicPack: "premium" },
      { id: "b", publicPack: "premium", isPrivate: true },
      { id: "c", publicPack: "free" },
      { id: "d", publicPack: "premium", isPrivate: false },
    ]),
  ).toBe(2);
});
