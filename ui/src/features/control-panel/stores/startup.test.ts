import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { createStore } from "zustand/vanilla";
import { mockBridge } from "@/lib/bridge";
import { DATA_REFRESH_AT_KEY, type StorageLike } from "@/lib/storage";
import { deferred, settle } from "@/testing/async";
import { FakeTime } from "@/testing/fakeTime";
import { createAccountStore } from "@/stores/account/store";
import { creditsKey } from "@/stores/account/queries";
import { createActionStateStore, createCatalogActionsStore, createLibraryStore } from "@/stores/library/store";
import { createPreferencesStore } from "@/stores/preferences/store";
import { createPreferencesApi } from "@/stores/preferences/api";
import { defaultPreferences } from "@/stores/preferences/defaults";
import { createUpdateStore } from "@/stores/updates/store";
import type { PetLibrarySnapshot, Preferences } from "@/types";
import {
  STARTUP_DEADLINE_TEXT,
  createTaskRunner,
  mergePetList,
  readUntilStable,
  type LibraryEntry,
  type TaskRecord,
} from "@/features/control-panel/utils/startup";
import {
  BOOT_FALLBACK_MS,
  FALLBACK_TEXT,
  createControlPanelData,
  createSnapshotStore,
  type ControlPanelDataDeps,
  type StartupBoardState,
} from "./startup";

const timeOf = (ft: FakeTime) => ({ wall: () => ft.now, setTimeout: ft.setTimeout, clearTimeout: ft.clearTimeout });

describe("task runner", () => {
  it.each([
    ["resolves", () => Promise.resolve(1), 0, { status: "ready", durationMs: 0 }],
    ["rejects", () => Promise.reject(new Error("boom")), 0, { status: "failed", error: "boom", durationMs: 0 }],
    [
      "misses the deadline",
      () => new Promise<number>(() => {}),
      10_100,
      { status: "timedOut", error: STARTUP_DEADLINE_TEXT },
    ],
  ])("a task that %s", async (_name, work, advance, expected) => {
    const ft = new FakeTime();
    const records: [string, TaskRecord][] = [];
    const runner = createTaskRunner(ft.now + 10_000, timeOf(ft), (id, r) => records.push([id, r]));
    const done = runner.run("account", work);
    await ft.advance(advance);
    await done;
    expect(records[0]).toEqual(["account", { status: "running" }]);
    expect(records[1][1]).toMatchObject(expected);
    expect(records).toHaveLength(2);
  });

  it("past the deadline a task times out at once; a throwing ready handler fails it; after dispose nothing is recorded", async () => {
    const ft = new FakeTime();
    const records: [string, TaskRecord][] = [];
    const runner = createTaskRunner(ft.now, timeOf(ft), (id, r) => records.push([id, r]));
    await runner.run("package", () => Promise.resolve(1));
    expect(records).toEqual([["package", { status: "timedOut", durationMs: 0, error: STARTUP_DEADLINE_TEXT }]]);

    const later = createTaskRunner(ft.now + 1000, timeOf(ft), (id, r) => records.push([id, r]));
    await later.run(
      "selection",
      () => Promise.resolve(1),
      () => {
        throw new Error("handler broke");
      },
    );
    expect(records.at(-1)).toEqual(["selection", { status: "failed", error: "handler broke", durationMs: 0 }]);
    later.dispose();
    later.skip("sources");
    expect(records.at(-1)?.[0]).toBe("selection");
  });
});

describe("reading until stable", () => {
  it("repeats a read that a local change overtook, and gives up when no longer current", async () => {
    let counter = 0;
    let reads = 0;
    const reply = await readUntilStable(
      () => counter,
      async () => {
        reads++;
        if (reads === 1) counter++; // the user changed something during the first read
        return reads;
      },
      () => true,
      () => 0,
      10,
    );
    expect(reply).toBe(2);
    await expect(
      readUntilStable(
        () => 0,
        async () => 1,
        () => false,
        () => 0,
        10,
      ),
    ).rejects.toThrow("Startup cancelled");
  });
});

describe("pet list merge", () => {
  const e = (id: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({ id, name: id, ...extra });
  it.each([
    [
      "same content keeps the current list",
      [e("a", { actions: [{ actionKey: "sit" }, { actionKey: "lick" }] }), e("b")],
      [
        e("b"),
        e("a", {
          actions: [
            { actionKey: "lick", rawVideoUrl: "" },
            { actionKey: "sit", playableZipUrl: null },
          ],
        }),
      ],
      { changed: false, ids: ["a", "b"], same: true },
    ],
    [
      "same ids, other content keeps the order",
      [e("a"), e("b")],
      [e("b", { name: "B" }), e("a")],
      { changed: true, ids: ["a", "b"], same: false },
    ],
    [
      "new entries are appended",
      [e("a"), e("b")],
      [e("c"), e("b"), e("a")],
      { changed: true, ids: ["a", "b", "c"], same: false },
    ],
    ["otherwise the fetched list", [e("a"), e("b")], [e("c"), e("b")], { changed: true, ids: ["c", "b"], same: false }],
  ])("%s", (_name, current, fetched, expected) => {
    const out = mergePetList(current, fetched);
    expect(out.changed).toBe(expected.changed);
    expect(out.list.map((x) => x.id)).toEqual(expected.ids);
    expect(out.list === current).toBe(expected.same);
  });
});

function memoryStorage(): StorageLike & { data: Record<string, string> } {
  const data: Record<string, string> = {};
  return {
    data,
    getItem: (k) => data[k] ?? null,
    setItem: (k, v) => void (data[k] = v),
    removeItem: (k) => void delete data[k],
  };
}

const readySnapshot = (extra: Partial<PetLibrarySnapshot> = {}): PetLibrarySnapshot => ({
  ready: true,
  pets: [],
  sessionStatus: "signedOut",
  petListOk: false,
  petListError: null,
  creditsPrefetched: false,
  networkTasks: [],
  ...extra,
});

/** The start-up over fakes: every command answers at once unless a test replaces it. */
function harness(api: Partial<ControlPanelDataDeps["api"]> = {}, prefsReply: Partial<Preferences> = {}) {
  const ft = new FakeTime();
  const storage = memoryStorage();
  let startupHandler: ((s: PetLibrarySnapshot) => void) | null = null;
  const prefsApi = {
    ...createPreferencesApi(mockBridge),
    getPreferences: async () => ({ ...defaultPreferences, ...prefsReply }) as Preferences,
    patchPreferences: async () => undefined,
  };
  const prefs = createPreferencesStore({ api: () => prefsApi, onApplied: () => undefined });
  const account = createAccountStore({
    getAccountState: async () => ({ status: "signedOut" }),
    startAccountLogin: async () => undefined,
    cancelAccountLogin: async () => undefined,
    signOutAccount: async () => undefined,
  });
  const library = createLibraryStore(
    {
      listInstalledPets: async () => [],
      listLocalActionClips: async () => [],
      onLocalClipProgress: () => () => undefined,
    },
    { listLocalActionSources: async () => [] },
  );
  const board = createStore<StartupBoardState>(() => ({
    managed: false,
    status: "loading",
    tasks: {},
    accountId: null,
    preferencesRestored: false,
    packageReady: false,
    petId: null,
    preferencesError: null,
  }));
  const snapshot = createSnapshotStore();
  const calls: string[] = [];
  const fullApi: ControlPanelDataDeps["api"] = {
    subscribeStartupReady: async (h) => {
      startupHandler = h;
      return () => void (startupHandler = null);
    },
    getPreferences: () => prefsApi.getPreferences(),
    getAccountState: async () => ({ status: "signedOut" }),
    getAccountCredits: async () => ({ balance: 3, uiVisible: true }),
    getAccountEntitlements: async () => ({ premium: false }),
    getPremiumPackPlan: async () => ({ priceLabel: "$1", available: true }),
    refreshPetList: async () => [],
    loadDefaultPackage: async () => {
      throw new Error("No online pet is selected");
    },
    readPetRuntimeConfig: async () => ({}),
    listLocalActionClips: async () => [],
    listActionStates: async () => [],
    checkAppUpdateBackground: async () => ({}) as never,
    ...api,
  };
  const queries = new QueryClient();
  const data = createControlPanelData({
    time: timeOf(ft),
    storage,
    board,
    snapshot,
    prefs,
    account,
    updates: createUpdateStore(),
    library,
    actionStates: createActionStateStore(
      { listActionStates: async () => [], onActionStateChanged: () => () => undefined },
      library,
    ),
    catalogActions: createCatalogActionsStore({ fetchCatalogActions: async () => ({}) as never }, storage),
    queries,
    api: new Proxy(fullApi, {
      get:
        (t, k: string) =>
        (...args: unknown[]) => {
          calls.push(k);
          return (t as unknown as Record<string, (...a: unknown[]) => unknown>)[k](...args);
        },
    }),
    startListeners: () => () => undefined,
  });
  return {
    ft,
    storage,
    prefs,
    account,
    board,
    snapshot,
    library,
    data,
    calls,
    queries,
    ready: (s: PetLibrarySnapshot = readySnapshot()) => startupHandler?.(s),
    status: (id: string) => board.getState().tasks[id]?.status,
  };
}

describe("control panel start-up", () => {
  it("waits for startup-ready, then hydrates: signed out skips the account data and completes ready", async () => {
    const h = harness();
    const release = h.data.startControlPanelData();
    await settle();
    expect(h.board.getState()).toMatchObject({ managed: true, status: "loading" });
    expect(h.calls).not.toContain("getPreferences");
    h.ready();
    await settle(8);
    expect(h.status("native")).toBe("ready");
    expect(h.status("preferences")).toBe("ready");
    expect(h.status("credits")).toBe("skipped");
    expect(h.status("entitlements")).toBe("skipped");
    expect(h.status("catalog-actions")).toBe("skipped");
    expect(h.status("package")).toBe("skipped");
    expect(h.board.getState().status).toBe("ready");
    expect(h.prefs.getState().loading).toBe(false);
    expect(h.storage.data[DATA_REFRESH_AT_KEY]).toBe(String(h.ft.now));
    release();
  });

  it("without startup-ready the fallback starts the hydration after 12 s with native failed", async () => {
    const h = harness();
    h.data.startControlPanelData();
    await h.ft.advance(BOOT_FALLBACK_MS - 100);
    expect(h.snapshot.getState().bootReady).toBe(false);
    await h.ft.advance(200);
    await settle(8);
    expect(h.board.getState().tasks.native).toMatchObject({ status: "failed", error: FALLBACK_TEXT });
    expect(h.board.getState().status).toBe("degraded");
  });

  it("a task past the 10 s deadline times out and the board completes degraded", async () => {
    const never = new Promise<never>(() => {});
    const h = harness({ getAccountState: () => never });
    h.data.startControlPanelData();
    await settle();
    h.ready();
    await h.ft.advance(10_100);
    await settle(8);
    expect(h.board.getState().tasks.account).toMatchObject({ status: "timedOut", error: STARTUP_DEADLINE_TEXT });
    expect(h.board.getState().status).toBe("degraded");
  });

  it("a command that is not there yet fails its task; the start-up still completes", async () => {
    const h = harness({ refreshPetList: () => Promise.reject("Command refresh_pet_library not found") });
    h.data.startControlPanelData();
    await settle();
    h.ready();
    await settle(8);
    expect(h.board.getState().tasks.catalog).toMatchObject({ status: "failed", error: "pet list unavailable" });
    expect(h.board.getState().status).toBe("degraded");
    expect(h.storage.data[DATA_REFRESH_AT_KEY]).toBeUndefined();
  });

  it("a preference the user changes while the read is in flight wins over the stored value", async () => {
    const first = deferred<Preferences>();
    let reads = 0;
    const h = harness({
      getPreferences: () =>
        ++reads === 1 ? first.promise : Promise.resolve({ ...defaultPreferences, searchEngine: "bing" }),
    });
    h.data.startControlPanelData();
    await settle();
    h.ready();
    await settle();
    void h.prefs.getState().save({ ...h.prefs.getState().prefs, searchEngine: "duckduckgo" });
    first.resolve({ ...defaultPreferences, searchEngine: "google" });
    await settle(8);
    expect(reads).toBe(2);
    expect(h.prefs.getState().prefs.searchEngine).toBe("duckduckgo");
  });

  it("unreadable preferences: the defaults stand in and the board keeps the error", async () => {
    const h = harness({ getPreferences: () => Promise.reject("Command get_preferences not found") });
    h.data.startControlPanelData();
    await settle();
    h.ready();
    await settle(8);
    expect(h.board.getState().preferencesError).toBe("Command get_preferences not found");
    expect(h.prefs.getState()).toMatchObject({ loading: false, readOk: false });
  });

  it("the event's snapshot stays when the read reply comes later; a not-ready snapshot never undoes ready", () => {
    const s = createSnapshotStore();
    s.applySnapshot(readySnapshot({ pets: [{ id: "a" }] }));
    s.applySnapshot({ ...readySnapshot(), ready: false });
    expect(s.getState().bootReady).toBe(true);
    expect(s.pets().map((p) => p.id)).toEqual(["a"]);
  });

  it("no active pet: the first public pet of the list; not restored preferences only choose it locally", async () => {
    const h = harness({ getPreferences: () => Promise.reject("unreadable") });
    h.data.startControlPanelData();
    await settle();
    h.ready(
      readySnapshot({
        pets: [
          { id: "mine", isPrivate: true },
          { id: "pub", isPrivate: false, createdAtMs: 5 },
        ],
      }),
    );
    await settle(8);
    expect(h.prefs.getState().prefs.activePetId).toBe("pub");
    expect(h.status("selection")).toBe("skipped");
    expect(h.calls).not.toContain("selectPet");
  });
});

describe("data refresh", () => {
  it("runs once for two manual calls at the same time", async () => {
    const list = deferred<unknown[]>();
    const h = harness({ refreshPetList: () => list.promise });
    const a = h.data.dataRefresh({ reason: "manual", resolvePetId: () => "" });
    const b = h.data.dataRefresh({ reason: "manual", resolvePetId: () => "" });
    const c = h.data.dataRefresh({ reason: "focus", resolvePetId: () => "" });
    list.resolve([]);
    expect(await a).toBe(await b);
    expect(await c).not.toBe(await a);
    expect(h.calls.filter((x) => x === "refreshPetList")).toHaveLength(2);
  });

  it("a failed credits read leaves an error placeholder in an empty cache", async () => {
    const h = harness({
      getAccountCredits: () => Promise.reject("offline"),
      getAccountState: async () => ({ status: "signedIn", user: { id: "u1" } }),
    });
    h.account.applyState({ status: "signedIn", user: { id: "u1" } });
    const r = await h.data.dataRefresh({ reason: "account", resolvePetId: () => "" });
    expect(r.tasks.credits).toMatchObject({ status: "failed", error: "offline" });
    expect(h.queries.getQueryData(creditsKey("u1"))).toEqual({ uiVisible: true, error: "offline" });
    expect(r.hadFailures).toBe(true);
  });

  it("a refresh for a pet the user leaves drops that pet's clip list", async () => {
    const clips = deferred<unknown[]>();
    const h = harness({ listLocalActionClips: () => clips.promise });
    h.prefs.getState().setPrefs({ ...h.prefs.getState().prefs, activePetId: "a" });
    const run = h.data.dataRefresh({ reason: "manual", resolvePetId: () => "a" });
    await settle();
    h.prefs.getState().setPrefs({ ...h.prefs.getState().prefs, activePetId: "b" });
    clips.resolve([{ clipKey: "sit" }]);
    const r = await run;
    expect(r.tasks.inventory).toBeUndefined();
  });
});

describe("data refresh outcome", () => {
  const never = () => new Promise<never>(() => {});
  it.each([
    ["the quiet update check rejects", { checkAppUpdateBackground: () => Promise.reject("updates are off") }, []],
    ["the clip list fails", { listLocalActionClips: () => Promise.reject("unreadable") }, [{ clipKey: "old" }]],
    ["the deadline cuts the clip list off", { listLocalActionClips: never }, []],
  ] as const)("%s: the refresh is complete and writes its time", async (_name, api, clips) => {
    const h = harness(api as Partial<ControlPanelDataDeps["api"]>);
    h.prefs.getState().setPrefs({ ...h.prefs.getState().prefs, activePetId: "a" });
    if (clips.length > 0) h.library.setState({ clipsByPet: { a: clips as never } });
    const run = h.data.dataRefresh({ reason: "manual", resolvePetId: () => "a", deadline: h.ft.now + 10_000 });
    await settle();
    await h.ft.advance(10_000);
    const r = await run;
    expect(r.tasks.update?.status).toBe("ready");
    expect(r.tasks.inventory?.status).toBe("ready");
    expect(r.hadFailures).toBe(false);
    expect(h.library.getState().clipsByPet.a).toEqual(clips);
    expect(h.storage.data[DATA_REFRESH_AT_KEY]).toBeDefined();
  });
});
