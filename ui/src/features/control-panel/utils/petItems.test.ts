import { describe, expect, it } from "vitest";
import { petItem as item } from "@/features/control-panel/testing/petItems";
import { adoptionStatus, avatarFor, withDisplayNames, type PetItem } from "./petItems";
import { mergedLibraryList, type LibraryEntry } from "./startup";

describe("names of listed pets", () => {
  const entry = (e: Partial<LibraryEntry>): LibraryEntry => ({ id: "x", isPrivate: false, ...e });
  it.each([
    [{ name: "  Pip ", breed: "tabby" }, "Pip"],
    [{ name: "", breed: "scottish-fold" }, "Scottish Fold"],
    [{ name: null, breed: "--shiba--inu" }, "Shiba Inu"],
    [{ breed: "", species: "cat" }, "Cat"],
    [{ species: "dog" }, "Dog"],
    [{ species: "rabbit" }, "rabbit"],
    [{ isPrivate: true, name: " ", breed: "tabby" }, "x"],
  ])("%j reads %s", (fields, name) => {
    expect(mergedLibraryList([], [entry(fields)])[0].name).toBe(name);
  });

  it("a display name that is not blank replaces the name; a blank one does not", () => {
    const items = [item({ id: "a" }), item({ id: "b" })];
    expect(withDisplayNames(items, { a: "Biscuit", b: "  " }).map((i) => i.name)).toEqual(["Biscuit", "Mochi"]);
  });
});

describe("adoption status", () => {
  it.each([
    // installed, listed, refreshing, remembered → shown
    [true, true, false, undefined, "unlocked"],
    [false, true, false, undefined, "locked"],
    [true, false, false, "locked", "locked"],
    [true, false, false, undefined, "unlocked"],
    [false, false, true, "unlocked", "unlocked"],
    [false, false, false, "unlocked", "locked"],
    [false, false, true, "locked", "locked"],
  ] as const)("installed %s, clips listed %s, refreshing %s, remembered %s → %s", (i, l, r, m, shown) => {
    expect(adoptionStatus({ installed: i, clipsListed: l, refreshing: r, remembered: m })).toBe(shown);
  });
});

describe("avatars", () => {
  const toAsset = (p: string) => `asset:${p}`;
  const local = (o: Record<string, unknown>) => ({ petId: "p1", ...o });
  it.each([
    [
      "local web avatar first",
      { local: local({ avatarUrl: "https://a/x.png", thumbnail: "t.png" }) },
      "https://a/x.png",
    ],
    [
      "list avatar when the local has none",
      { local: local({}), listEntry: { id: "p1", avatarUrl: "data:image/png;base64,AA" } },
      "data:image/png;base64,AA",
    ],
    [
      "a plain-path avatar is not a URL",
      { local: local({ avatarUrl: "avatar.png", thumbnail: " /home/u/t.png " }) },
      "asset:/home/u/t.png",
    ],
    ["thumbnail URL unchanged", { local: local({ thumbnail: "http://h/t.webp" }) }, "http://h/t.webp"],
    ["drive path", { local: local({ thumbnail: "C:/pets/t.png" }) }, "asset:C:/pets/t.png"],
    [
      "relative under the base",
      { local: local({ thumbnail: "thumb.png", assetsBaseUrl: "/data/pets/p1/" }) },
      "asset:/data/pets/p1/thumb.png",
    ],
    ["relative without a base", { local: local({ thumbnail: "thumb.png" }) }, "asset:thumb.png"],
    ["nothing usable", { local: local({ thumbnail: "  " }) }, null],
    ["list entry's thumbnail is not used", { listEntry: { id: "p1", thumbnail: "x.png" } }, null],
  ] as const)("%s", (_name, fields, url) => {
    expect(avatarFor(item(fields as Partial<PetItem>), toAsset)).toBe(url);
  });
});
