import { afterEach, describe, expect, it } from "vitest";
import { mockBridge } from "@/lib/bridge";
import { deferred, flush, settle, type Deferred } from "@/testing/async";
import { installNativeBridge } from "@/testing/fakeBridge";
import type { Preferences } from "@/types";
import { createPreferencesApi, type PreferencesApi } from "./api";
import { defaultPreferences } from "./defaults";
import { createPreferencesStore, startPreferencesListener } from "./store";

/** A preferences api that records calls; each call waits on a gate the test may hold. */
function recordingApi(overrides: Partial<PreferencesApi> = {}) {
  const calls: [string, unknown][] = [];
  const gates: Deferred<void>[] = [];
  let stored: Preferences = { ...defaultPreferences };
  let hold = false;
  const step = async (name: string, arg: unknown) => {
    calls.push([name, arg]);
    if (hold) {
      const gate = deferred<void>();
      gates.push(gate);
      await gate.promise;
    }
  };
  const api: PreferencesApi = {
    ...createPreferencesApi(mockBridge),
    getPreferences: async () => {
      await step("get_preferences", null);
      return { ...stored };
    },
    patchPreferences: async (patch) => {
      await step("patch_preferences", patch);
      stored = { ...stored, ...patch };
    },
    replaceTasks: (tasks) => step("replace_tasks", tasks),
    replaceReminderRules: (rules) => step("replace_reminder_rules", rules),
    ...overrides,
  };
  return {
    api,
    calls,
    gates,
    hold: (on: boolean) => (hold = on),
    setStored: (p: Partial<Preferences>) => (stored = { ...stored, ...p }),
  };
}

function storeWith(rec: ReturnType<typeof recordingApi>) {
  return createPreferencesStore({ api: () => rec.api, onApplied: () => {} });
}

describe("PreferencesStore", () => {
  it("saves only what changed, through the matching command", async () => {
    const rec = recordingApi();
    const store = storeWith(rec);
    const prefs = store.getState().prefs;

    await store.getState().save({ ...prefs });
    expect(rec.calls).toEqual([]);

    const tasks = [{ id: "a", title: "Water", note: "", dueAtMs: 0, createdAtMs: 1, enabled: true, done: false }];
    await store.getState().save({ ...store.getState().prefs, tasks });
    expect(rec.calls).toEqual([["replace_tasks", tasks]]);

    rec.calls.length = 0;
    await store.getState().save({ ...store.getState().prefs, scale: 1.23, petDisplayNames: { a: "Mo" } });
    // normalised before the comparison; display names are never written by a save
    expect(rec.calls).toEqual([["patch_preferences", { scale: 1.24 }]]);
    expect(store.getState().prefs.scale).toBe(1.24);
  });

  it("runs saves one after another and applies them at once", async () => {
    const rec = recordingApi();
    const store = storeWith(rec);
    rec.hold(true);
    const first = store.getState().save({ ...store.getState().prefs, searchEngine: "bing" });
    const second = store.getState().save({ ...store.getState().prefs, searchEngine: "baidu" });
    expect(store.getState().prefs.searchEngine).toBe("baidu");
    await flush();
    expect(rec.calls).toEqual([["patch_preferences", { searchEngine: "bing" }]]);
    rec.gates[0].resolve();
    await first;
    await flush();
    expect(rec.calls.map((c) => c[1])).toEqual([{ searchEngine: "bing" }, { searchEngine: "baidu" }]);
    rec.gates[1].resolve();
    await second;
  });

  it("applies a load only after pending writes and only when nothing changed meanwhile", async () => {
    const rec = recordingApi();
    const store = storeWith(rec);
    rec.hold(true);
    const save = store.getState().save({ ...store.getState().prefs, searchEngine: "bing" });
    const load = store.getState().load();
    await flush();
    // the load waits for the save's calls to settle
    expect(rec.calls.map((c) => c[0])).toEqual(["patch_preferences"]);
    rec.gates[0].resolve();
    await save;
    await flush();
    expect(rec.calls.map((c) => c[0])).toEqual(["patch_preferences", "get_preferences"]);
    // a local change while the load is in flight wins over its reply
    store.getState().setPrefs({ ...store.getState().prefs, searchEngine: "duckduckgo" });
    rec.gates[1].resolve();
    await load;
    expect(store.getState().prefs.searchEngine).toBe("duckduckgo");
  });

  it("a failed save reloads what was really stored and reports the first error", async () => {
    const rec = recordingApi({ replaceTasks: () => Promise.reject("disk full") });
    rec.setStored({ searchEngine: "bing" });
    const store = storeWith(rec);
    const next = { ...store.getState().prefs, scale: 1, tasks: [] };
    await expect(store.getState().save(next)).rejects.toBe("disk full");
    expect(store.getState().prefs.searchEngine).toBe("bing");
  });

  it("a failed pet selection reloads and refreshes the current pet, unless a newer one started", async () => {
    const seen: string[] = [];
    const rec = recordingApi({
      selectPet: async (petId) => {
        seen.push(`select ${petId}`);
        throw "no such pet";
      },
      refreshCurrentPet: async () => {
        seen.push("refresh");
        return { petId: "", selectionRevision: 0, package: null };
      },
    });
    const store = storeWith(rec);
    store.setState({ prefs: { ...store.getState().prefs, petVisible: false } });
    const a = store.getState().selectActivePet(" a ");
    expect(store.getState().prefs.activePetId).toBe("a");
    expect(store.getState().prefs.petVisible).toBe(true);
    const b = store.getState().selectActivePet("b");
    // a newer selection started before a's turn on the write chain: a is never sent
    await expect(a).resolves.toBeUndefined();
    await expect(b).rejects.toBe("no such pet");
    expect(seen).toEqual(["select b", "refresh"]);
    expect(store.getState().prefs.activePetId).toBe("");
  });
});

describe("startPreferencesListener", () => {
  afterEach(() => {
    delete window.__TOVALIN_IPC__;
  });

  const reads = (invoked: [string, unknown][]) => invoked.filter(([cmd]) => cmd === "get_preferences").length;

  it("in the control panel only follows prefs-updated: the panel's own start-up reads them", async () => {
    const fake = installNativeBridge((cmd) =>
      cmd === "get_preferences" ? { ...defaultPreferences, uiTheme: "dark" } : null,
    );
    const store = createPreferencesStore({ onApplied: () => {}, api: () => createPreferencesApi() });
    const stop = startPreferencesListener(store, { initialLoad: false });
    await settle();
    expect(reads(fake.invoked)).toBe(0);
    expect(store.getState().prefs.uiTheme).toBe(defaultPreferences.uiTheme);

    fake.ipc.dispatch("prefs-updated", null);
    await settle();
    expect(reads(fake.invoked)).toBe(1);
    expect(store.getState().prefs.uiTheme).toBe("dark");
    stop();
  });

  it("in every other window loads once at start and settles", async () => {
    const fake = installNativeBridge((cmd) =>
      cmd === "get_preferences" ? { ...defaultPreferences, scale: 1.5 } : null,
    );
    const store = createPreferencesStore({ onApplied: () => {}, api: () => createPreferencesApi() });
    const stop = startPreferencesListener(store);
    await settle();
    expect(reads(fake.invoked)).toBe(1);
    expect(store.getState().loading).toBe(false);
    expect(store.getState().prefs.scale).toBe(1.5);
    stop();
  });
});
