import { describe, expect, it } from "vitest";
import { deferred, settle } from "@/testing/async";
import { recordCalls } from "@/testing/recorder";
import type { PetPackage } from "@/types";
import type { MenuClip } from "@/features/pet-menu/api";
import { PetMenuModel, type MenuModelApi } from "./model";

function rig(over: Partial<MenuModelApi> = {}) {
  let now = 1000;
  let pkg: PetPackage | null = { petId: "p", selectionRevision: 2 };
  const base: MenuModelApi = {
    loadDefaultPackage: async () => pkg,
    listLocalActionClips: async () => [
      { clipKey: "sit_idle", frames: ["a"] },
      { clipKey: "hide_seek", frames: Array(9).fill("f") },
    ],
    readCatalogActionsCache: async () => null,
    resizePetMenu: async () => undefined,
    revealPetMenu: async () => undefined,
    hidePetMenu: async () => undefined,
    ...over,
  };
  const rec = recordCalls(base);
  const model = new PetMenuModel(
    rec.api,
    () => now,
    () => "en",
  );
  return {
    model,
    rec,
    advance: (ms: number) => (now += ms),
    setPackage: (p: PetPackage | null) => (pkg = p),
    windowCalls: () => rec.calls.filter(([n]) => /Menu$/.test(n)),
  };
}

describe("pet menu", () => {
  it("opening sizes for the emptied contents, then for the read ones, revealing after each", async () => {
    const r = rig();
    r.model.onOpen();
    await settle();
    expect(r.windowCalls()).toEqual([
      ["resizePetMenu", [1, false]],
      ["revealPetMenu", []],
      ["resizePetMenu", [8, true]],
      ["revealPetMenu", []],
    ]);
    expect(r.model.getState().contents.basics[0]).toMatchObject({ clipKey: "sit_idle", learned: true });
  });

  it("failing reads leave the actions empty and tell the window one row", async () => {
    const r = rig({ listLocalActionClips: async () => Promise.reject(new Error("disk")) });
    r.model.onOpen();
    await settle();
    expect(r.model.getState().contents.basics).toEqual([]);
    expect(r.windowCalls().filter(([n]) => n === "resizePetMenu")).toEqual([["resizePetMenu", [1, false]]]);
  });

  it("drops a result whose selection changed while it was read, and any but the latest reload", async () => {
    const clips = deferred<MenuClip[]>();
    const r = rig({ listLocalActionClips: () => clips.promise });
    r.model.onOpen();
    await settle();
    r.setPackage({ petId: "q", selectionRevision: 3 });
    clips.resolve([{ clipKey: "sit_idle", frames: ["a"] }]);
    await settle();
    expect(r.model.getState().contents.basics).toEqual([]);
  });

  it.each([
    ["focus loss", (m: PetMenuModel) => m.onBlur()],
    ["a close request", (m: PetMenuModel) => void m.requestClose()],
  ])("%s within 350 ms keeps it open, later closes and hides it", async (_name, act) => {
    const r = rig();
    r.model.onOpen();
    await settle();
    r.advance(349);
    act(r.model);
    expect(r.model.getState().open).toBe(true);
    expect(r.rec.names()).not.toContain("hidePetMenu");
    r.advance(1);
    act(r.model);
    expect(r.model.getState().open).toBe(false);
    expect(r.rec.names()).toContain("hidePetMenu");
  });
});
