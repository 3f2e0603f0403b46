// `UpdateStore`: the application update state. Every event replaces it; an operation's reply is
// stored only when nothing else changed the state while it ran. When neither the operation nor
// the state read answers, the last known state stays (the caller shows the failure).
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { updatesApi, type AppUpdateState, type UpdatesApi } from "./api";

export interface UpdateStoreState {
  state: AppUpdateState | null;
}

type UpdateCommands = Pick<UpdatesApi, "runAppUpdate" | "checkAppUpdate" | "getAppUpdateState" | "onAppUpdateState">;

export type UpdateStoreApi = StoreApi<UpdateStoreState> & {
  runUpdate(): Promise<AppUpdateState | null>;
  checkUpdate(): Promise<AppUpdateState | null>;
  apply(state: AppUpdateState): void;
  changeCount(): number;
};

export function createUpdateStore(api: UpdateCommands = updatesApi): UpdateStoreApi {
  let changes = 0;
  const store = createStore<UpdateStoreState>(() => ({ state: null }));

  async function run(op: () => Promise<AppUpdateState>): Promise<AppUpdateState | null> {
    const mine = ++changes;
    let reply: AppUpdateState | null;
    try {
      reply = await op();
    } catch {
      reply = await api.getAppUpdateState().catch(() => null);
    }
    if (mine === changes && reply !== null) store.setState({ state: reply });
    return reply;
  }

  return Object.assign(store, {
    runUpdate: () => run(() => api.runAppUpdate()),
    checkUpdate: () => run(() => api.checkAppUpdate()),
    apply: (state: AppUpdateState) => {
      changes++;
      store.setState({ state });
    },
    changeCount: () => changes,
  });
}

export const updateStore = createUpdateStore();

export function useUpdateState(): AppUpdateState | null {
  return useStore(updateStore, (s) => s.state);
}

/** Follows "app-update-state"; with `initialLoad`, reads the state once. Returns the stop function. */
export function startUpdateListener(
  store: UpdateStoreApi = updateStore,
  { initialLoad }: { initialLoad: boolean },
  api: Pick<UpdatesApi, "getAppUpdateState" | "onAppUpdateState"> = updatesApi,
): () => void {
  const stop = api.onAppUpdateState((s) => store.apply(s));
  if (initialLoad) {
    const before = store.changeCount();
    api
      .getAppUpdateState()
      .then((s) => {
        if (store.changeCount() === before) store.apply(s);
      })
      .catch(() => undefined);
  }
  return stop;
}

export const BUSY_UPDATE_STATUSES = ["checking", "downloading", "preparingInstall", "installing"];
