// The triggers of the data refresh: the pets tab's Refresh (manual), an account switch, and a
// window focus once a day has passed since the last complete refresh. Each call carries its own
// number; a result that a newer call overtook is dropped.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { onWindowFocus } from "@/lib/bridge";
import { DATA_REFRESH_AT_KEY, readStored, type StorageLike } from "@/lib/storage";
import { browserClock, browserScheduler } from "@/lib/time";
import { accountStore, signedInUserId, type AccountStoreApi } from "@/stores/account/store";
import { preferencesStore, type PreferencesStoreApi } from "@/stores/preferences/store";
import { focusRefreshDue, type Time } from "@/features/control-panel/utils/startup";
import {
  controlPanelData,
  snapshotStore,
  startupBoard,
  type RefreshReason,
  type RefreshResult,
  type SnapshotStoreApi,
  type StartupBoardState,
} from "./startup";

export type RefreshFeedback = "partial" | "updated" | "up-to-date" | null;

export interface RefreshState {
  refreshing: boolean;
  feedback: RefreshFeedback;
}

export interface RefreshDeps {
  time: Time;
  storage?: StorageLike | null;
  data: Pick<typeof controlPanelData, "dataRefresh" | "resetForAccountSwitch">;
  account: AccountStoreApi;
  prefs: PreferencesStoreApi;
  snapshot: SnapshotStoreApi;
  board: StoreApi<StartupBoardState>;
  onFocus(h: () => void): () => void;
  documentHidden(): boolean;
}

export const FEEDBACK_MS = 3_000;

export function createRefreshTriggers(deps: RefreshDeps) {
  const store = createStore<RefreshState>(() => ({ refreshing: false, feedback: null }));
  let seq = 0;
  let feedbackTimer: number | undefined;

  async function refresh(reason: RefreshReason): Promise<RefreshResult | null> {
    const mine = ++seq;
    store.setState({ refreshing: true });
    try {
      const result = await deps.data.dataRefresh({
        reason,
        resolvePetId: () => deps.prefs.getState().prefs.activePetId,
      });
      return mine === seq ? result : null;
    } finally {
      if (mine === seq) store.setState({ refreshing: false });
    }
  }

  /** The Refresh control: reports whether the pet list changed, nothing when anything failed. */
  async function manualRefresh(): Promise<boolean | undefined> {
    if (store.getState().refreshing) return undefined;
    const result = await refresh("manual").catch(() => null);
    if (!result) return undefined;
    const feedback: RefreshFeedback = result.hadFailures ? "partial" : result.petListChanged ? "updated" : "up-to-date";
    deps.time.clearTimeout(feedbackTimer);
    store.setState({ feedback });
    feedbackTimer = deps.time.setTimeout(() => store.setState({ feedback: null }), FEEDBACK_MS);
    return result.hadFailures ? undefined : result.petListChanged;
  }

  /** Starts the account and focus triggers; returns the stop function. */
  function start(): () => void {
    let seenUser: string | null | undefined;
    let firstChecked = false;
    const checkAccount = () => {
      const user = signedInUserId(deps.account.getState().state);
      if (!firstChecked) {
        if (!deps.snapshot.getState().bootReady) return;
        firstChecked = true;
        seenUser = user;
        const board = deps.board.getState();
        if (user !== null && (!board.managed || board.accountId !== user)) void refresh("account").catch(() => null);
        return;
      }
      if (user === seenUser) return;
      seenUser = user;
      deps.data.resetForAccountSwitch();
      void refresh("account").catch(() => null);
    };
    const stopAccount = deps.account.subscribe(checkAccount);
    const stopBoot = deps.snapshot.subscribe(checkAccount);
    checkAccount();
    const stopFocus = deps.onFocus(() => {
      if (deps.documentHidden() || !deps.snapshot.getState().bootReady) return;
      if (store.getState().refreshing) return;
      if (!focusRefreshDue(readStored(DATA_REFRESH_AT_KEY, deps.storage), deps.time.wall())) return;
      void refresh("focus").catch(() => null);
    });
    return () => {
      stopAccount();
      stopBoot();
      stopFocus();
      deps.time.clearTimeout(feedbackTimer);
    };
  }

  return Object.assign(store, { manualRefresh, start });
}

export const refreshTriggers = createRefreshTriggers({
  time: {
    wall: () => browserClock.wall(),
    setTimeout: browserScheduler.setTimeout,
    clearTimeout: browserScheduler.clearTimeout,
  },
  data: controlPanelData,
  account: accountStore,
  prefs: preferencesStore,
  snapshot: snapshotStore,
  board: startupBoard,
  onFocus: onWindowFocus,
  documentHidden: () => document.hidden,
});

export function useRefreshState<T>(selector: (s: RefreshState) => T): T {
  return useStore(refreshTriggers, selector);
}
