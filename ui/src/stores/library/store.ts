// The control panel's picture of this machine's pets: installed pets, their local clips, cached
// sources and clip-processing progress (`LibraryStore`); every pet action's state
// (`ActionStateStore`); the catalog actions of a private pet (`CatalogActionsStore`).
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText, isNotSignedIn } from "@/lib/errorText";
import { catalogActionsKey, readStored, writeStored, type StorageLike } from "@/lib/storage";
import type { CatalogActionsReply, InstalledPet } from "@/types";
import { actionsApi, type ActionsApi } from "./actionsApi";
import { petLibraryApi, type PetLibraryApi } from "./api";

export interface LocalActionClip {
  clipKey: string;
  [member: string]: unknown;
}

export interface ClipProgress {
  petId: string;
  clipKey: string;
  stage: string;
  completed?: number | null;
  total?: number | null;
}

export type ClipProgressRecord = ClipProgress & { monotonicPercent: number };

export interface LibraryState {
  installed: { pets: InstalledPet[] } | null;
  installedReady: boolean;
  installedError: string | null;
  clipsByPet: Record<string, LocalActionClip[]>;
  clipsReadyByPet: Record<string, boolean>;
  clipsErrorByPet: Record<string, string>;
  sourcesByPet: Record<string, unknown[]>;
  progressByPet: Record<string, Record<string, ClipProgressRecord>>;
}

const PERCENT_STAGES = new Set(["sampling", "encoding", "framing", "verifying"]);

/** The next progress record of a clip: the percent never goes back, except when a download starts over. */
export function nextClipProgress(previous: ClipProgressRecord | undefined, p: ClipProgress): ClipProgressRecord {
  const restart = p.stage === "downloading" || p.stage === "downloaded";
  const prev = restart ? 0 : (previous?.monotonicPercent ?? 0);
  let stagePercent: number | null = null;
  if (p.stage === "ready" || p.stage === "confirming") stagePercent = 99;
  else if (PERCENT_STAGES.has(p.stage) && (p.total ?? 0) > 0 && typeof p.completed === "number") {
    stagePercent = 99 * Math.min(1, Math.max(0, p.completed / (p.total as number)));
  }
  let percent = stagePercent === null ? prev : Math.max(prev, Math.min(99, Math.round(stagePercent)));
  if (p.stage === "ready") percent = 100;
  return { ...p, monotonicPercent: percent };
}

export const CLIP_LIST_INVALID = "The installed clips could not be read (unexpected reply).";

/**
 * The clips of a `list_local_action_clips` reply: a reply that is not a list is a failure (the
 * caller keeps the last list), entries without a clip key are dropped.
 */
export function clipListOf(reply: unknown): LocalActionClip[] {
  if (!Array.isArray(reply)) throw new Error(CLIP_LIST_INVALID);
  return reply.filter(
    (c): c is LocalActionClip => !!c && typeof c === "object" && typeof (c as LocalActionClip).clipKey === "string",
  );
}

type LibraryCommands = Pick<PetLibraryApi, "listInstalledPets" | "listLocalActionClips" | "onLocalClipProgress">;
type SourceCommands = Pick<ActionsApi, "listLocalActionSources">;

export type LibraryStoreApi = StoreApi<LibraryState> & {
  refreshInstalledPets(): Promise<InstalledPet[]>;
  refreshClips(petId: string): Promise<void>;
  refreshClipsForPets(petIds: string[]): Promise<void>;
  /** Reads a pet's sources; a failure stores an empty list, or with `keepOnFailure` keeps the last and rejects. */
  refreshSources(petId: string, opts?: { keepOnFailure?: boolean }): Promise<void>;
  installedClipKeysFor(petId: string): string[];
  subscribeLocalClipProgress(listener: (p: ClipProgress) => void): () => void;
  /** Starts following "local-clip-progress"; stopping drops every later result. */
  startListener(opts: { initialLoad: boolean }): () => void;
};

export function createLibraryStore(
  api: LibraryCommands = petLibraryApi,
  sources: SourceCommands = actionsApi,
): LibraryStoreApi {
  let generation = 0;
  const chains = new Map<string, Promise<void>>();
  const numbers = new Map<string, number>();
  const stored = new Map<string, number>();
  const progressListeners = new Set<(p: ClipProgress) => void>();
  const store = createStore<LibraryState>(() => ({
    installed: null,
    installedReady: false,
    installedError: null,
    clipsByPet: {},
    clipsReadyByPet: {},
    clipsErrorByPet: {},
    sourcesByPet: {},
    progressByPet: {},
  }));

  async function refreshInstalledPets(): Promise<InstalledPet[]> {
    const gen = generation;
    try {
      const pets = await api.listInstalledPets();
      if (gen === generation) store.setState({ installed: { pets }, installedReady: true, installedError: null });
      return pets;
    } catch (err) {
      if (gen === generation) store.setState({ installedReady: true, installedError: errorText(err, "") });
      throw err;
    }
  }

  function refreshClips(petId: string): Promise<void> {
    const gen = generation;
    const mine = (numbers.get(petId) ?? 0) + 1;
    numbers.set(petId, mine);
    const run = (chains.get(petId) ?? Promise.resolve()).then(async () => {
      let clips: LocalActionClip[] | null = null;
      let error: string | null = null;
      try {
        clips = clipListOf(await api.listLocalActionClips(petId));
      } catch (err) {
        error = errorText(err, "");
      }
      if (gen !== generation || mine < (stored.get(petId) ?? 0)) return;
      stored.set(petId, mine);
      const s = store.getState();
      const errors = { ...s.clipsErrorByPet };
      if (error === null) delete errors[petId];
      else errors[petId] = error;
      store.setState({
        clipsByPet: clips ? { ...s.clipsByPet, [petId]: clips } : s.clipsByPet,
        clipsErrorByPet: errors,
        clipsReadyByPet: { ...s.clipsReadyByPet, [petId]: true },
      });
    });
    chains.set(petId, run);
    return run;
  }

  async function refreshSources(petId: string, { keepOnFailure = false } = {}): Promise<void> {
    const gen = generation;
    const list = await sources.listLocalActionSources(petId).catch((err: unknown) => {
      if (keepOnFailure) throw err;
      return [];
    });
    if (gen === generation) store.setState({ sourcesByPet: { ...store.getState().sourcesByPet, [petId]: list } });
  }

  function onProgress(p: ClipProgress): void {
    const s = store.getState();
    const forPet = s.progressByPet[p.petId] ?? {};
    const record = nextClipProgress(forPet[p.clipKey], p);
    store.setState({ progressByPet: { ...s.progressByPet, [p.petId]: { ...forPet, [p.clipKey]: record } } });
    progressListeners.forEach((l) => l(p));
    if (p.stage === "ready") void refreshClips(p.petId);
  }

  return Object.assign(store, {
    refreshInstalledPets,
    refreshClips,
    refreshClipsForPets: async (petIds: string[]) => void (await Promise.all(petIds.map(refreshClips))),
    refreshSources,
    installedClipKeysFor: (petId: string) => (store.getState().clipsByPet[petId] ?? []).map((c) => c.clipKey),
    subscribeLocalClipProgress: (l: (p: ClipProgress) => void) => {
      progressListeners.add(l);
      return () => void progressListeners.delete(l);
    },
    startListener: ({ initialLoad }: { initialLoad: boolean }) => {
      const stop = api.onLocalClipProgress((p) => onProgress(p as ClipProgress));
      if (initialLoad) refreshInstalledPets().catch(() => undefined);
      return () => {
        stop();
        generation++;
        chains.clear();
      };
    },
  });
}

export interface ActionState {
  petId: string;
  actionKey: string;
  phase: string;
  [member: string]: unknown;
}

export type ActionStateStoreApi = StoreApi<{ byKey: Record<string, ActionState> }> & {
  applyActionState(state: ActionState): void;
  loadActionStates(petId: string): Promise<void>;
  subscribeActionStates(listener: (s: ActionState) => void): () => void;
  waitForSettledActionState(petId: string, actionKey: string): Promise<ActionState>;
  startListener(): () => void;
};

const SETTLED = new Set(["idle", "ready", "failed"]);

export const actionStateKey = (petId: string, actionKey: string) => `${petId}:${actionKey}`;

export function createActionStateStore(
  api: Pick<ActionsApi, "listActionStates" | "onActionStateChanged"> = actionsApi,
  library: Pick<LibraryStoreApi, "refreshClips"> = libraryStore,
): ActionStateStoreApi {
  const listeners = new Set<(s: ActionState) => void>();
  const store = createStore<{ byKey: Record<string, ActionState> }>(() => ({ byKey: {} }));

  function applyActionState(state: ActionState): void {
    const key = actionStateKey(state.petId, state.actionKey);
    const before = store.getState().byKey[key];
    store.setState({ byKey: { ...store.getState().byKey, [key]: state } });
    if (state.phase === "ready" && before?.phase !== "ready") void library.refreshClips(state.petId);
    listeners.forEach((l) => l(state));
  }

  return Object.assign(store, {
    applyActionState,
    loadActionStates: async (petId: string) => {
      const states = (await api.listActionStates(petId)) as ActionState[];
      states.forEach(applyActionState);
    },
    subscribeActionStates: (l: (s: ActionState) => void) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    waitForSettledActionState: (petId: string, actionKey: string) =>
      new Promise<ActionState>((resolve) => {
        const now = store.getState().byKey[actionStateKey(petId, actionKey)];
        if (now && SETTLED.has(now.phase)) return resolve(now);
        const l = (s: ActionState) => {
          if (s.petId !== petId || s.actionKey !== actionKey || !SETTLED.has(s.phase)) return;
          listeners.delete(l);
          resolve(s);
        };
        listeners.add(l);
      }),
    startListener: () => api.onActionStateChanged((s) => applyActionState(s as ActionState)),
  });
}

export interface CatalogActionsEntry {
  snapshot: CatalogActionsReply | null;
  loading: boolean;
  error: string | null;
  hydrated: boolean;
}

export type CatalogLoadResult =
  { ok: true; snapshot: CatalogActionsReply } | { ok: false; error: string; optional: boolean };

export const CATALOG_ACTIONS_FALLBACK = "Could not load extended actions from the server.";

export type CatalogActionsStoreApi = StoreApi<{ byKey: Record<string, CatalogActionsEntry> }> & {
  loadCatalogActions(userId: string, petId: string, isCurrent: () => boolean): Promise<CatalogLoadResult>;
  showCachedCatalogActions(userId: string, petId: string): void;
};

export function createCatalogActionsStore(
  api: Pick<PetLibraryApi, "fetchCatalogActions"> = petLibraryApi,
  storage?: StorageLike | null,
): CatalogActionsStoreApi {
  const store = createStore<{ byKey: Record<string, CatalogActionsEntry> }>(() => ({ byKey: {} }));
  const write = (key: string, patch: Partial<CatalogActionsEntry>) => {
    const prev = store.getState().byKey[key] ?? { snapshot: null, loading: false, error: null, hydrated: false };
    store.setState({ byKey: { ...store.getState().byKey, [key]: { ...prev, ...patch, hydrated: true } } });
  };

  function showCached(userId: string, petId: string): void {
    const text = readStored(catalogActionsKey(userId, petId), storage);
    if (text === null) return;
    try {
      const snapshot = JSON.parse(text) as CatalogActionsReply;
      write(`${userId}:${petId}`, { snapshot, loading: false, error: null });
    } catch {
      // an unreadable cache entry is no cache
    }
  }

  async function loadCatalogActions(
    userId: string,
    petId: string,
    isCurrent: () => boolean,
  ): Promise<CatalogLoadResult> {
    if (userId.trim() === "" || petId.trim() === "" || !isCurrent()) {
      return { ok: false, error: "cancelled", optional: true };
    }
    const key = `${userId}:${petId}`;
    showCached(userId, petId);
    write(key, { loading: true, error: null });
    try {
      const reply = await api.fetchCatalogActions(petId);
      if (!isCurrent() || reply?.petId !== petId) return { ok: false, error: "stale", optional: true };
      writeStored(catalogActionsKey(userId, petId), JSON.stringify(reply), storage);
      write(key, { snapshot: reply, loading: false, error: null });
      return { ok: true, snapshot: reply };
    } catch (err) {
      if (!isCurrent()) return { ok: false, error: "cancelled", optional: true };
      if (isNotSignedIn(err)) {
        write(key, { loading: false, error: null });
        return { ok: false, error: "optional", optional: true };
      }
      const error = errorText(err, CATALOG_ACTIONS_FALLBACK);
      write(key, { loading: false, error });
      return { ok: false, error, optional: false };
    }
  }

  return Object.assign(store, { loadCatalogActions, showCachedCatalogActions: showCached });
}

export const libraryStore = createLibraryStore();
export const actionStateStore = createActionStateStore();
export const catalogActionsStore = createCatalogActionsStore();
