// `AccountStore`: the account's sign-in state as the back end reports it. Every operation and
// every event takes the next request number; a reply is applied only while its number is still
// the latest, so an older answer never overwrites a newer one.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { onWindowFocus } from "@/lib/bridge";
import { accountApi, type AccountApi, type AccountState } from "./api";

export type AccountBusy = null | "login" | "logout";

export interface AccountStoreState {
  state: AccountState;
  ready: boolean;
  busy: AccountBusy;
}

export type AccountStoreApi = StoreApi<AccountStoreState> & {
  /** The request counter (start-up reads until it holds still). */
  requestCount(): number;
  refresh(): Promise<void>;
  startLogin(): Promise<void>;
  cancelLogin(): Promise<void>;
  signOut(): Promise<void>;
  /** Applies a state as a new request (events, start-up). */
  applyState(state: AccountState): void;
};

type AccountCommands = Pick<
  AccountApi,
  "getAccountState" | "startAccountLogin" | "cancelAccountLogin" | "signOutAccount"
>;

export function errorMessage(err: unknown): string | null {
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return null;
}

function signInStartText(err: unknown): string {
  if (typeof err === "string" && err.trim() !== "") return err;
  return errorMessage(err) ?? "Could not start sign-in.";
}

/** A reply that is not an account snapshot reads as signed out (the views never see null). */
function asAccountState(value: unknown): AccountState {
  return value && typeof value === "object" && typeof (value as AccountState).status === "string"
    ? (value as AccountState)
    : { status: "signedOut" };
}

export function createAccountStore(api: AccountCommands = accountApi): AccountStoreApi {
  let requests = 0;
  // The user's own operations (sign in, cancel, sign out), apart from the events' numbers.
  let operations = 0;
  const store = createStore<AccountStoreState>(() => ({ state: { status: "signedOut" }, ready: true, busy: null }));

  async function refresh(): Promise<void> {
    const mine = ++requests;
    const state = asAccountState(await api.getAccountState());
    if (mine === requests) store.setState({ state, ready: true, busy: null });
  }

  function clearBusy(kind: AccountBusy): void {
    if (store.getState().busy === kind) store.setState({ busy: null });
  }

  async function startLogin(): Promise<void> {
    const mine = ++requests;
    const op = ++operations;
    store.setState({ busy: "login" });
    try {
      await api.startAccountLogin();
    } catch (err) {
      // The back end publishes "signingIn" before it opens the browser; when opening fails, the
      // rejection is the newer word unless the user started something else meanwhile.
      const onlySigningInSince = op === operations && store.getState().state.status === "signingIn";
      if (mine === requests || onlySigningInSince) {
        requests++;
        store.setState({
          busy: null,
          // The back end rejects with its text; the card shows it.
          state: { status: "error", recoverable: true, message: signInStartText(err) },
        });
      }
      return;
    }
    if (mine !== requests) return;
    await refresh().catch(() => undefined);
    clearBusy("login");
  }

  async function cancelLogin(): Promise<void> {
    const mine = ++requests;
    operations++;
    await api.cancelAccountLogin();
    if (mine === requests) store.setState({ busy: null });
  }

  async function signOut(): Promise<void> {
    const mine = ++requests;
    operations++;
    store.setState({ busy: "logout" });
    try {
      await api.signOutAccount();
      if (mine === requests) await refresh();
    } finally {
      clearBusy("logout");
    }
  }

  function applyState(state: AccountState): void {
    requests++;
    store.setState({ state: asAccountState(state), ready: true, busy: null });
  }

  return Object.assign(store, { requestCount: () => requests, refresh, startLogin, cancelLogin, signOut, applyState });
}

export const accountStore = createAccountStore();

export function useAccount<T>(selector: (s: AccountStoreState) => T): T {
  return useStore(accountStore, selector);
}

/** The signed-in user id ("signedIn" only). */
export function signedInUserId(state: AccountState): string | null {
  if (state.status !== "signedIn") return null;
  const id = (state.user as { id?: unknown } | undefined)?.id;
  return typeof id === "string" && id !== "" ? id : null;
}

/** The account's user id: the signed-in user, or the user of an offline session. */
export function accountUserId(state: AccountState): string | null {
  if (state.status !== "signedIn" && state.status !== "offlinePendingVerification") return null;
  const id = (state.user as { id?: unknown } | null | undefined)?.id;
  return typeof id === "string" && id !== "" ? id : null;
}

export interface ListenerEnv {
  onAccountStateChanged: AccountApi["onAccountStateChanged"];
  onFocus: (h: () => void) => () => void;
  onVisible: (h: () => void) => () => void;
}

const browserEnv: ListenerEnv = {
  onAccountStateChanged: (h) => accountApi.onAccountStateChanged(h),
  onFocus: (h) => onWindowFocus(h),
  onVisible: (h) => {
    const onChange = () => document.visibilityState === "visible" && h();
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  },
};

/**
 * Follows "account-state-changed" and re-reads on window focus and when the document becomes
 * visible. With `initialLoad`, reads once (a failure shows signed out when nothing else changed
 * the state meanwhile). Returns the stop function.
 */
export function startAccountListener(
  store: AccountStoreApi = accountStore,
  { initialLoad }: { initialLoad: boolean },
  env: ListenerEnv = browserEnv,
): () => void {
  const refresh = () => void store.refresh().catch(() => undefined);
  const stops = [env.onAccountStateChanged((s) => store.applyState(s)), env.onFocus(refresh), env.onVisible(refresh)];
  if (initialLoad) {
    const before = store.requestCount();
    store.refresh().catch(() => {
      if (store.requestCount() === before + 1) store.setState({ state: { status: "signedOut" }, ready: true });
    });
  }
  return () => stops.forEach((stop) => stop());
}
