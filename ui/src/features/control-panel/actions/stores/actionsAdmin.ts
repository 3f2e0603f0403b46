// The administrator's side of the actions tab: the service's action board in the page's query
// cache, the menu's delete and exports with the tab's notice, and the teach queue snapshot.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { browserScheduler, type PetScheduler } from "@/lib/time";
import { accountStore } from "@/stores/account/store";
import { queryClient } from "@/stores/account/queries";
import { actionsApi, type ActionsApi } from "@/stores/library/actionsApi";
import { actionStateStore, libraryStore } from "@/stores/library/store";
import { preferencesStore } from "@/stores/preferences/store";
import { refreshTriggers } from "@/features/control-panel/stores/refresh";
import {
  BOARD_POLL_MS,
  boardMoving,
  boardRows,
  boardSettled,
  DELETED_NOTICE,
  ERROR_NOTICE_MS,
  failedNotice,
  NOTICE_MS,
  queueView,
  rawFallbackName,
  rawLink,
  savedNotice,
  zipFallbackName,
  type BoardRow,
  type QueueView,
} from "@/features/control-panel/actions/utils/actionsAdmin";

type BoardApi = Pick<ActionsApi, "petActionBoard">;

export const boardKey = (petId: string) => ["petActionBoard", petId] as const;

/**
 * The board's query function: reads the rows and, when a row left the service's busy statuses
 * since the last answer, has the pet's data read again (`settled`).
 */
export function boardQuery(client: QueryClient, api: BoardApi, settled: (petId: string) => void) {
  return (petId: string) => ({
    queryKey: boardKey(petId),
    queryFn: async () => {
      const rows = boardRows(await api.petActionBoard(petId));
      if (boardSettled(client.getQueryData<BoardRow[]>(boardKey(petId)), rows)) settled(petId);
      return rows;
    },
    retry: false as const,
    staleTime: 0,
  });
}

/** The pet list, the pet's action states and its clips read again (after a delete, a settled board). */
export async function rereadPet(petId: string): Promise<void> {
  // the manual refresh reads the states and clips of the active pet itself
  const covers =
    !refreshTriggers.getState().refreshing && preferencesStore.getState().prefs.activePetId.trim() === petId;
  const refresh = refreshTriggers.manualRefresh().catch(() => undefined);
  if (covers) {
    await refresh;
    return;
  }
  await Promise.all([
    actionStateStore.loadActionStates(petId).catch(() => undefined),
    libraryStore.refreshClips(petId).catch(() => undefined),
  ]);
}

const pageBoard = boardQuery(queryClient, actionsApi, (petId) => void rereadPet(petId));

/** The board of an administrator's pet while the tab shows it (paused while the page is hidden). */
export function useActionBoard(petId: string, enabled: boolean): BoardRow[] | undefined {
  const q = useQuery({
    ...pageBoard(petId),
    enabled,
    refetchInterval: (query) => (boardMoving(query.state.data) ? BOARD_POLL_MS : false),
  });
  return q.data;
}

// ---- delete, exports and the notice ----

export interface AdminNotice {
  text: string;
  error: boolean;
}

export interface ActionsAdminState {
  notice: AdminNotice | null;
  /** The tab's delete in flight (one at a time). */
  deleting: string | null;
  /** Exports in flight by "raw:<key>" / "zip:<key>". */
  exporting: Readonly<Record<string, true>>;
}

export interface ActionsAdminDeps {
  api: Pick<
    ActionsApi,
    "petActionOp" | "deleteLocalPetAction" | "downloadPetActionVideo" | "exportLocalActionRaw" | "exportLocalActionZip"
  >;
  /** Reads the board afresh (rejects with the read's failure). */
  freshBoard(petId: string): Promise<BoardRow[]>;
  /** Has the board read again in the background. */
  refetchBoard(petId: string): void;
  reread(petId: string): Promise<void>;
  time: Pick<PetScheduler, "setTimeout" | "clearTimeout">;
}

export const exportKey = (kind: "raw" | "zip", key: string) => `${kind}:${key}`;

export type ActionsAdminStoreApi = StoreApi<ActionsAdminState> & {
  showNotice(text: string, error: boolean): void;
  deleteAction(petId: string, key: string, opts: { canDelete: boolean }): Promise<void>;
  exportRaw(petId: string, key: string, opts: { localRaw: boolean }): Promise<void>;
  exportZip(petId: string, key: string): Promise<void>;
};

export function createActionsAdminStore(deps: ActionsAdminDeps): ActionsAdminStoreApi {
  const store = createStore<ActionsAdminState>(() => ({ notice: null, deleting: null, exporting: {} }));
  let timer: number | undefined;

  function showNotice(text: string, error: boolean): void {
    deps.time.clearTimeout(timer);
    store.setState({ notice: { text, error } });
    timer = deps.time.setTimeout(() => store.setState({ notice: null }), error ? ERROR_NOTICE_MS : NOTICE_MS);
  }

  async function deleteAction(petId: string, key: string, { canDelete }: { canDelete: boolean }): Promise<void> {
    if (store.getState().deleting !== null) return;
    store.setState({ deleting: key });
    try {
      if (canDelete) await deps.api.petActionOp(petId, key, "delete");
      else await deps.api.deleteLocalPetAction(petId, key);
      showNotice(DELETED_NOTICE, false);
      await deps.reread(petId);
    } catch (err) {
      showNotice(failedNotice(err), true);
    } finally {
      store.setState({ deleting: null });
      deps.refetchBoard(petId);
    }
  }

  /** Runs one export per kind and key; a saved path gives its notice, null (cancelled) none. */
  async function runExport(id: string, work: () => Promise<string | null>): Promise<void> {
    if (store.getState().exporting[id]) return;
    store.setState({ exporting: { ...store.getState().exporting, [id]: true } });
    try {
      const notice = await work();
      if (notice !== null) showNotice(notice, false);
    } catch (err) {
      showNotice(failedNotice(err), true);
    } finally {
      const rest = { ...store.getState().exporting };
      delete rest[id];
      store.setState({ exporting: rest });
    }
  }

  const exportRaw = (petId: string, key: string, { localRaw }: { localRaw: boolean }) =>
    runExport(exportKey("raw", key), async () => {
      let link = null;
      try {
        link = rawLink((await deps.freshBoard(petId)).find((r) => r.clipKey === key));
      } catch (err) {
        // without the board and without a local raw there is nothing to export: say why
        if (!localRaw) throw err;
      }
      const path = link
        ? await deps.api.downloadPetActionVideo(link.url, link.fileName)
        : await deps.api.exportLocalActionRaw(petId, key);
      return savedNotice(path, rawFallbackName(key));
    });

  const exportZip = (petId: string, key: string) =>
    runExport(exportKey("zip", key), async () =>
      savedNotice(await deps.api.exportLocalActionZip(petId, key), zipFallbackName(key)),
    );

  return Object.assign(store, { showNotice, deleteAction, exportRaw, exportZip });
}

export const actionsAdminStore = createActionsAdminStore({
  api: actionsApi,
  freshBoard: (petId) => queryClient.fetchQuery(pageBoard(petId)),
  refetchBoard: (petId) => void queryClient.invalidateQueries({ queryKey: boardKey(petId) }),
  reread: rereadPet,
  time: browserScheduler,
});

export function useActionsAdmin<T>(selector: (s: ActionsAdminState) => T): T {
  return useStore(actionsAdminStore, selector);
}

// ---- the teach queue snapshot ----

export interface TeachQueueState {
  snapshot: QueueView | null;
  failed: boolean;
}

export interface TeachQueueDeps {
  api: Pick<ActionsApi, "getTeachQueueSnapshot">;
  /** The account store's request number: a reply read under another one is dropped. */
  requestCount(): number;
}

export type TeachQueueStoreApi = StoreApi<TeachQueueState> & {
  /** Reads the snapshot: at most one read in flight and one waiting behind it. */
  read(): Promise<void>;
};

export function createTeachQueueStore(deps: TeachQueueDeps): TeachQueueStoreApi {
  const store = createStore<TeachQueueState>(() => ({ snapshot: null, failed: false }));
  let running: Promise<void> | null = null;
  let waiting: Promise<void> | null = null;

  async function readOnce(): Promise<void> {
    const account = deps.requestCount();
    try {
      const reply = await deps.api.getTeachQueueSnapshot();
      if (deps.requestCount() === account) store.setState({ snapshot: queueView(reply), failed: false });
    } catch {
      if (deps.requestCount() === account) store.setState({ failed: true });
    }
  }

  function read(): Promise<void> {
    if (!running) {
      running = readOnce().finally(() => (running = null));
      return running;
    }
    if (!waiting) {
      waiting = running.then(() => {
        waiting = null;
        return read();
      });
    }
    return waiting;
  }

  return Object.assign(store, { read });
}

export const teachQueueStore = createTeachQueueStore({
  api: actionsApi,
  requestCount: () => accountStore.requestCount(),
});

export function useTeachQueue<T>(selector: (s: TeachQueueState) => T): T {
  return useStore(teachQueueStore, selector);
}
