// `PreferencesStore`: the preferences snapshot every window reads and writes. Ordering comes
// from counters, not locks: a load applies its reply only when nothing changed the preferences
// while it waited, and saves and pet selections run one after another on a write chain.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { bridge } from "@/lib/bridge";
import { applyLocale } from "@/lib/locale";
import type { Preferences } from "@/types";
import { preferencesApi, type PreferencesApi } from "./api";
import { defaultPreferences, normalizePreferences } from "./defaults";

export interface PreferencesState {
  prefs: Preferences;
  loading: boolean;
  /** True once a snapshot read from the back end has been applied (not only the defaults). */
  readOk: boolean;
  /** Writes what changed between the current snapshot and `next`. */
  save(next: Preferences): Promise<void>;
  /** Applies a snapshot locally without writing it. */
  setPrefs(next: Preferences): void;
  selectActivePet(petId: string): Promise<void>;
  /** Reads the preferences from the back end (after every pending write). */
  load(): Promise<void>;
}

/** Fields that never go into `patch_preferences`. */
const LIST_FIELDS = new Set<keyof Preferences>(["tasks", "warmReminderRules", "petDisplayNames"]);

export interface PreferencesStoreDeps {
  api: () => PreferencesApi;
  /**
   * Runs on every applied snapshot, before the store's subscribers hear of it: the locale follows
   * it (the window title follows through the application's subscription).
   */
  onApplied: (prefs: Preferences) => void;
}

const browserDeps: PreferencesStoreDeps = {
  api: () => preferencesApi,
  onApplied: (prefs) => {
    applyLocale(prefs.locale);
  },
};

export type PreferencesStoreApi = StoreApi<PreferencesState> & {
  /** Advances the change counter, so a load in flight is not applied. */
  invalidate(): void;
  /** Marks the first load as settled. */
  settle(): void;
  /** The change counter's value (for listeners that load on their own). */
  changeCount(): number;
  /** Applies a snapshot that a caller read from the back end itself. */
  applyRead(prefs: Preferences): void;
};

export function createPreferencesStore(deps: PreferencesStoreDeps = browserDeps): PreferencesStoreApi {
  let base: Preferences = normalizePreferences({ ...defaultPreferences });
  let changes = 0;
  let selections = 0;
  let chain: Promise<unknown> = Promise.resolve();

  const store = createStore<PreferencesState>(() => ({
    prefs: base,
    loading: true,
    readOk: false,
    save,
    setPrefs,
    selectActivePet,
    load,
  }));

  function apply(next: Preferences): void {
    const prefs = normalizePreferences(next);
    base = prefs;
    deps.onApplied(prefs);
    store.setState({ prefs });
  }

  function enqueue<T>(step: () => Promise<T>): Promise<T> {
    const run = chain.then(step);
    chain = run.catch(() => undefined);
    return run;
  }

  async function waitChainIdle(): Promise<void> {
    let seen: Promise<unknown>;
    do {
      seen = chain;
      await seen;
    } while (seen !== chain);
  }

  async function load(): Promise<void> {
    const mine = ++changes;
    await waitChainIdle();
    const reply = await deps.api().getPreferences();
    if (mine === changes) {
      apply(reply);
      store.setState({ readOk: true });
    }
  }

  function setPrefs(next: Preferences): void {
    changes++;
    apply(next);
  }

  async function save(next: Preferences): Promise<void> {
    changes++;
    const previous = base;
    apply(next);
    const current = base;
    const patch: Partial<Preferences> = {};
    for (const key of Object.keys(current) as (keyof Preferences)[]) {
      if (!LIST_FIELDS.has(key) && current[key] !== previous[key]) {
        (patch as Record<string, unknown>)[key] = current[key];
      }
    }
    const api = deps.api();
    const results = await enqueue(() => {
      const calls: Promise<unknown>[] = [];
      if (Object.keys(patch).length > 0) calls.push(api.patchPreferences(patch));
      if (current.tasks !== previous.tasks) calls.push(api.replaceTasks(current.tasks));
      if (current.warmReminderRules !== previous.warmReminderRules) {
        calls.push(api.replaceReminderRules(current.warmReminderRules));
      }
      return Promise.allSettled(calls);
    });
    const failure = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failure) {
      await load().catch(() => undefined);
      throw failure.reason;
    }
  }

  async function selectActivePet(petId: string): Promise<void> {
    const id = petId.trim();
    const mine = ++selections;
    changes++;
    apply({ ...base, activePetId: id, petVisible: id !== base.activePetId ? true : base.petVisible });
    const api = deps.api();
    try {
      await enqueue(async () => {
        if (mine === selections) await api.selectPet(id);
      });
    } catch (err) {
      if (mine !== selections) return;
      await load().catch(() => undefined);
      await api.refreshCurrentPet().catch(() => undefined);
      throw err;
    }
  }

  return Object.assign(store, {
    invalidate: () => void changes++,
    settle: () => store.setState({ loading: false }),
    changeCount: () => changes,
    applyRead: (prefs: Preferences) => {
      setPrefs(prefs);
      store.setState({ readOk: true });
    },
  });
}

export const preferencesStore = createPreferencesStore();

export function usePreferences<T>(selector: (state: PreferencesState) => T): T {
  return useStore(preferencesStore, selector);
}

/**
 * Loads the preferences once (the defaults stay when that fails and nothing changed them
 * meanwhile), then follows "prefs-updated". Without `initialLoad` (the control panel, whose
 * start-up reads them itself) it only follows the event. Returns the stop function.
 */
export function startPreferencesListener(
  store: PreferencesStoreApi = preferencesStore,
  { initialLoad = true }: { initialLoad?: boolean } = {},
): () => void {
  let stopped = false;
  const before = store.changeCount();
  if (initialLoad) {
    store
      .getState()
      .load()
      .catch(() => {
        // one advance is the load itself
        if (!stopped && store.changeCount() === before + 1) store.getState().setPrefs({ ...defaultPreferences });
      })
      .finally(() => store.settle());
  }
  const unlisten = bridge.listen("prefs-updated", () => {
    store
      .getState()
      .load()
      .catch(() => undefined);
  });
  return () => {
    stopped = true;
    store.invalidate();
    unlisten();
  };
}
