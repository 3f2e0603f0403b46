// The account data in the page's query cache: treats balance, entitlements and the premium pack
// plan, their keys and staleness, the forced re-reads and the re-read window after a checkout.
import { QueryClient, useQuery } from "@tanstack/react-query";
import { useStore } from "zustand";
import { WEB_ORIGIN } from "@/config";
import { accountApi, type AccountApi } from "./api";
import { accountStore, signedInUserId, type AccountStoreApi } from "./store";

/** The page's one query cache. */
export const queryClient = new QueryClient({
  defaultOptions: { queries: { staleTime: 30_000, retry: 1 } },
});

export interface AccountCredits {
  balance?: number;
  uiVisible: boolean;
  error?: string;
}
export interface AccountEntitlements {
  premium: boolean;
  error?: string;
}
export interface PremiumPackPlan {
  priceLabel: string;
  available: boolean;
  error?: string;
}

export const creditsKey = (userId: string) => ["accountCredits", WEB_ORIGIN, userId] as const;
export const entitlementsKey = (userId: string) => ["accountEntitlements", WEB_ORIGIN, userId] as const;
export const premiumPlanKey = () => ["premiumPackPlan", WEB_ORIGIN] as const;

export const ACCOUNT_STALE_MS = 30_000;
export const PLAN_STALE_MS = 300_000;

export const REFRESH_CREDITS_EVENT = "tovalin:refresh-account-credits";
export const REFRESH_ENTITLEMENTS_EVENT = "tovalin:refresh-account-entitlements";

type AccountDataApi = Pick<AccountApi, "getAccountCredits" | "getAccountEntitlements" | "getPremiumPackPlan">;

export const fetchCredits = (api: AccountDataApi = accountApi, force = false) =>
  api.getAccountCredits(force) as unknown as Promise<AccountCredits>;
export const fetchEntitlements = (api: AccountDataApi = accountApi, force = false) =>
  api.getAccountEntitlements(force) as unknown as Promise<AccountEntitlements>;
export const fetchPremiumPlan = (api: AccountDataApi = accountApi) =>
  api.getPremiumPackPlan() as unknown as Promise<PremiumPackPlan>;

export type DataView<T> =
  { kind: "hidden" } | { kind: "loading" } | { kind: "error"; message: string } | ({ kind: "ready" } & T);

export function treatsView(
  signedIn: boolean,
  failed: boolean,
  data: AccountCredits | undefined,
): DataView<{ balance: number }> {
  if (!signedIn) return { kind: "hidden" };
  if (failed) return { kind: "error", message: "" };
  if (!data) return { kind: "loading" };
  if (data.uiVisible === false) return { kind: "hidden" };
  if (data.error || typeof data.balance !== "number") return { kind: "error", message: data.error ?? "" };
  return { kind: "ready", balance: data.balance };
}

export function entitlementsView(
  signedIn: boolean,
  failed: boolean,
  data: AccountEntitlements | undefined,
): DataView<{ premium: boolean }> {
  if (!signedIn) return { kind: "hidden" };
  if (failed) return { kind: "error", message: "" };
  if (!data) return { kind: "loading" };
  if (data.error) return { kind: "error", message: data.error };
  return { kind: "ready", premium: data.premium === true };
}

function useSignedInUser(): string | null {
  return useStore(accountStore, (s) => signedInUserId(s.state));
}

export function useTreatsView(): DataView<{ balance: number }> {
  const userId = useSignedInUser();
  const q = useQuery({
    queryKey: creditsKey(userId ?? ""),
    queryFn: () => fetchCredits(),
    staleTime: ACCOUNT_STALE_MS,
    retry: false,
    enabled: userId !== null,
  });
  return treatsView(userId !== null, q.isError, q.data);
}

export function useEntitlementsView(): DataView<{ premium: boolean }> {
  const userId = useSignedInUser();
  const q = useQuery({
    queryKey: entitlementsKey(userId ?? ""),
    queryFn: () => fetchEntitlements(),
    staleTime: ACCOUNT_STALE_MS,
    retry: false,
    enabled: userId !== null,
  });
  return entitlementsView(userId !== null, q.isError, q.data);
}

/** The premium pack plan where an offer shows it (reused for five minutes, no retry). */
export function usePremiumPlan() {
  return useQuery({
    queryKey: premiumPlanKey(),
    queryFn: () => fetchPremiumPlan(),
    staleTime: PLAN_STALE_MS,
    retry: false,
  });
}

export interface AccountDataDeps {
  client: QueryClient;
  account: AccountStoreApi;
  api: AccountDataApi;
}

const pageDeps = (): AccountDataDeps => ({ client: queryClient, account: accountStore, api: accountApi });

async function forceReload(
  deps: AccountDataDeps,
  key: (id: string) => readonly unknown[],
  fetch: () => Promise<unknown>,
): Promise<void> {
  const userId = signedInUserId(deps.account.getState().state);
  if (userId === null) return;
  await deps.client.cancelQueries({ queryKey: key(userId) });
  await deps.client
    .fetchQuery({ queryKey: key(userId), queryFn: fetch, staleTime: 0, retry: false })
    .catch(() => undefined);
}

/** Fetches the treats again past the cache (failures are ignored; the view shows them). */
export function forceReloadTreats(deps: AccountDataDeps = pageDeps()): Promise<void> {
  return forceReload(deps, creditsKey, () => fetchCredits(deps.api, true));
}

export function forceReloadEntitlements(deps: AccountDataDeps = pageDeps()): Promise<void> {
  return forceReload(deps, entitlementsKey, () => fetchEntitlements(deps.api, true));
}

export interface CheckoutEnv {
  setInterval(fn: () => void, ms: number): number;
  clearInterval(id: number | undefined): void;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number | undefined): void;
  onFocus(h: () => void): () => void;
}

export const CHECKOUT_WINDOW_MS = 60_000;
export const CHECKOUT_POLL_MS = 5_000;

/**
 * After a checkout opens: re-reads the entitlements every 5 s and on every window focus for a
 * minute, ending early when the account leaves the signed-in state or premium is granted.
 * Returns the function that closes the window.
 */
export function openCheckoutWindow(env: CheckoutEnv, deps: AccountDataDeps = pageDeps()): () => void {
  let open = true;
  const premium = () => {
    const userId = signedInUserId(deps.account.getState().state);
    if (userId === null) return false;
    const data = deps.client.getQueryData<AccountEntitlements>(entitlementsKey(userId));
    return entitlementsView(true, false, data).kind === "ready" && data?.premium === true;
  };
  const close = () => {
    if (!open) return;
    open = false;
    env.clearInterval(poll);
    env.clearTimeout(timer);
    stopFocus();
    stopAccount();
  };
  const tick = () => {
    if (!open) return;
    if (signedInUserId(deps.account.getState().state) === null || premium()) return close();
    void forceReloadEntitlements(deps).then(() => premium() && close());
  };
  const poll = env.setInterval(tick, CHECKOUT_POLL_MS);
  const timer = env.setTimeout(close, CHECKOUT_WINDOW_MS);
  const stopFocus = env.onFocus(tick);
  const stopAccount = deps.account.subscribe((s) => signedInUserId(s.state) === null && close());
  return close;
}

/** The two page events that force a re-read; returns the stop function. */
export function listenAccountDataEvents(
  target: EventTarget = window,
  deps: () => AccountDataDeps = pageDeps,
): () => void {
  const credits = () => void forceReloadTreats(deps());
  const entitlements = () => void forceReloadEntitlements(deps());
  target.addEventListener(REFRESH_CREDITS_EVENT, credits);
  target.addEventListener(REFRESH_ENTITLEMENTS_EVENT, entitlements);
  // every arrival in the signed-in state re-reads the entitlements
  const stopAccount = deps().account.subscribe((s, prev) => {
    if (s.state.status === "signedIn" && prev.state.status !== "signedIn") {
      target.dispatchEvent(new Event(REFRESH_ENTITLEMENTS_EVENT));
    }
  });
  return () => {
    target.removeEventListener(REFRESH_CREDITS_EVENT, credits);
    target.removeEventListener(REFRESH_ENTITLEMENTS_EVENT, entitlements);
    stopAccount();
  };
}
