import { describe, expect, it } from "vitest";
import { deferred, settle } from "@/testing/async";
import type { StorageLike } from "@/lib/storage";
import {
  CLIP_LIST_INVALID,
  createCatalogActionsStore,
  createLibraryStore,
  nextClipProgress,
  type ClipProgress,
  type ClipProgressRecord,
} from "./store";

describe("clip progress", () => {
  const steps = (...ps: Omit<ClipProgress, "petId" | "clipKey">[]) => {
    let rec: ClipProgressRecord | undefined;
    return ps.map((p) => (rec = nextClipProgress(rec, { petId: "p", clipKey: "k", ...p })).monotonicPercent);
  };
  it.each([
    [
      "never goes back",
      [
        { stage: "encoding", completed: 5, total: 10 },
        { stage: "sampling", completed: 2, total: 10 },
      ],
      [50, 50],
    ],
    ["a download starts over", [{ stage: "encoding", completed: 5, total: 10 }, { stage: "downloading" }], [50, 0]],
    ["ready is 100", [{ stage: "framing", completed: 10, total: 10 }, { stage: "ready" }], [99, 100]],
    ["confirming is 99", [{ stage: "confirming" }], [99]],
    ["no total: unchanged", [{ stage: "verifying", completed: 3, total: 0 }, { stage: "queued" }], [0, 0]],
    ["clamped", [{ stage: "encoding", completed: 30, total: 10 }], [99]],
  ])("%s", (_name, ps, percents) => {
    expect(steps(...ps)).toEqual(percents);
  });

  it("ready reloads the pet's clips and tells the listeners", async () => {
    let emit: (p: unknown) => void = () => undefined;
    let lists = 0;
    const store = createLibraryStore(
      {
        listInstalledPets: async () => [],
        listLocalActionClips: async () => (lists++, [{ clipKey: "k" }]),
        onLocalClipProgress: (h) => ((emit = h), () => undefined),
      },
      { listLocalActionSources: async () => [] },
    );
    const heard: string[] = [];
    store.subscribeLocalClipProgress((p) => heard.push(p.stage));
    store.startListener({ initialLoad: false });
    emit({ petId: "p", clipKey: "k", stage: "ready" });
    await settle();
    expect(heard).toEqual(["ready"]);
    expect(lists).toBe(1);
    expect(store.installedClipKeysFor("p")).toEqual(["k"]);
  });

  it("clip lists for one pet are chained; results after the listener stopped are dropped", async () => {
    const first = deferred<unknown[]>();
    const installed = deferred<never[]>();
    const replies = [first.promise, Promise.resolve([{ clipKey: "b" }])];
    let started = 0;
    const store = createLibraryStore(
      {
        listInstalledPets: () => installed.promise,
        listLocalActionClips: () => (started++, replies.shift()!),
        onLocalClipProgress: () => () => undefined,
      },
      { listLocalActionSources: async () => [] },
    );
    const stop = store.startListener({ initialLoad: false });
    const a = store.refreshClips("p");
    const b = store.refreshClips("p");
    await settle();
    expect(started).toBe(1);
    first.resolve([{ clipKey: "a" }]);
    await Promise.all([a, b]);
    expect(store.installedClipKeysFor("p")).toEqual(["b"]);
    const late = store.refreshInstalledPets();
    stop();
    installed.resolve([]);
    await late;
    expect(store.getState().installed).toBeNull();
  });

  it("a clip list that is not a list is an error and keeps the last list; entries without a key are dropped", async () => {
    const replies: unknown[] = [[{ clipKey: "a" }, null, { clipKey: 3 }, "b"], { clips: [] }];
    const store = createLibraryStore(
      {
        listInstalledPets: async () => [],
        listLocalActionClips: async () => replies.shift() as unknown[],
        onLocalClipProgress: () => () => undefined,
      },
      { listLocalActionSources: async () => [] },
    );
    await store.refreshClips("p");
    expect(store.installedClipKeysFor("p")).toEqual(["a"]);
    await store.refreshClips("p");
    expect(store.installedClipKeysFor("p")).toEqual(["a"]);
    expect(store.getState().clipsErrorByPet.p).toBe(CLIP_LIST_INVALID);
  });
});

describe("catalog actions", () => {
  const memory = (): StorageLike => {
    const d: Record<string, string> = {};
    return { getItem: (k) => d[k] ?? null, setItem: (k, v) => void (d[k] = v), removeItem: (k) => void delete d[k] };
  };
  it.each([
    [
      "a reply for another pet is stale",
      () => Promise.resolve({ petId: "other" }),
      { ok: false, error: "stale", optional: true },
    ],
    [
      "not signed in is optional",
      () => Promise.reject({ kind: "http", status: 401 }),
      { ok: false, error: "optional", optional: true },
    ],
    [
      "another failure is shown",
      () => Promise.reject({ kind: "http", status: 503 }),
      { ok: false, error: "Could not load extended actions from the server. (HTTP 503)", optional: false },
    ],
  ])("%s", async (_name, fetch, expected) => {
    const store = createCatalogActionsStore({ fetchCatalogActions: fetch as never }, memory());
    expect(await store.loadCatalogActions("u", "p", () => true)).toEqual(expected);
  });

  it("a fetched snapshot is cached per account and pet and shown from the cache later", async () => {
    const storage = memory();
    const reply = { petId: "p", accountGeneration: 1, actions: [], fetchedAtMs: 1 };
    const a = createCatalogActionsStore({ fetchCatalogActions: async () => reply }, storage);
    expect(await a.loadCatalogActions("u", "p", () => true)).toEqual({ ok: true, snapshot: reply });
    const b = createCatalogActionsStore({ fetchCatalogActions: async () => reply }, storage);
    b.showCachedCatalogActions("u", "p");
    expect(b.getState().byKey["u:p"]).toEqual({ snapshot: reply, loading: false, error: null, hydrated: true });
    expect(await b.loadCatalogActions(" ", "p", () => true)).toEqual({ ok: false, error: "cancelled", optional: true });
  });
});
