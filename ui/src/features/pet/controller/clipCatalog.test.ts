// The clip catalog loader against a fake pet api: listings one at a time per pet, a switch of
// pet that drops the old pet's reply, failures, and reloads on a clip that became ready.
import { describe, expect, it, vi } from "vitest";
import { deferred, settle, type Deferred } from "@/testing/async";
import { clips, fakePetDeps } from "@/features/pet/testing/harness";
import type { LocalActionClip } from "@/features/pet/utils/clips";
import { ClipCatalogLoader } from "./clipCatalog";

function loaderWith(listing: (petId: string) => Promise<unknown[]>) {
  const fake = fakePetDeps({ overrides: { listLocalActionClips: listing } });
  const loaded = vi.fn();
  const loader = new ClipCatalogLoader(fake.deps, () => undefined, loaded);
  return { fake, loader, loaded };
}

describe("clip catalog loader", () => {
  it("lists one at a time per pet and keeps the newest listing", async () => {
    const replies: Deferred<LocalActionClip[]>[] = [];
    const { fake, loader, loaded } = loaderWith(() => {
      const d = deferred<LocalActionClip[]>();
      replies.push(d);
      return d.promise;
    });
    loader.switchTo("cat-1");
    void loader.load("cat-1");
    await settle();
    expect(fake.names().filter((n) => n === "listLocalActionClips")).toHaveLength(1);
    replies[0].resolve(clips(["sit_idle"]));
    await settle();
    expect(fake.names().filter((n) => n === "listLocalActionClips")).toHaveLength(2);
    replies[1].resolve(clips(["sit_idle", "lick_paw"]));
    await settle();
    expect(loader.catalog.clips.map((c) => c.clipKey)).toEqual(["sit_idle", "lick_paw"]);
    expect(loader.catalog.loading).toBe(false);
    expect(loaded).toHaveBeenCalledTimes(2);
    expect(loaded.mock.calls.at(-1)![0]).toBe(loader.catalog);
  });

  it("drops the reply for a pet it switched away from", async () => {
    const first = deferred<LocalActionClip[]>();
    const { loader, loaded } = loaderWith((petId) => (petId === "cat-1" ? first.promise : Promise.resolve(clips())));
    loader.switchTo("cat-1");
    loader.switchTo("dog-2");
    await settle();
    first.resolve(clips(["sit_idle"]));
    await settle();
    expect(loader.catalog.petId).toBe("dog-2");
    expect(loader.catalog.clips.map((c) => c.clipKey)).toEqual(["sit_idle", "lick_paw", "sleep_loop"]);
    expect(loaded).toHaveBeenCalledTimes(1);
  });

  it("records a failed listing as the catalog's error and still reports it", async () => {
    const { loader, loaded } = loaderWith(() => Promise.reject(new Error("disk gone")));
    loader.switchTo("cat-1");
    await settle();
    expect(loader.catalog).toMatchObject({ petId: "cat-1", loading: false, error: "disk gone", sitLoopCount: 0 });
    expect(loader.catalog.generation).toBe(1);
    expect(loaded).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ petId: "cat-1", stage: "ready" }, 2],
    [{ petId: "cat-1", stage: "frames" }, 1],
    [{ petId: "dog-2", stage: "ready" }, 1],
    [null, 1],
  ])("clip progress %j lists the clips again %i time(s) in all", async (payload, listings) => {
    const { fake, loader } = loaderWith(() => Promise.resolve(clips()));
    loader.switchTo("cat-1");
    await settle();
    loader.onClipProgress(payload);
    await settle();
    expect(fake.names().filter((n) => n === "listLocalActionClips")).toHaveLength(listings);
  });
});
