// Navigation requests from the back end: subscribe first, then ask for the one left pending, so
// nothing sent during start-up is lost; apply each sequence at most once, then acknowledge it.
import { controlPanelApi, type ControlPanelApi } from "@/features/control-panel/api";
import { navigationHash, type NavigationRequest } from "@/features/control-panel/utils/routes";

export interface NavigationEnv {
  getHash(): string;
  setHash(hash: string): void;
}

const browserEnv: NavigationEnv = {
  getHash: () => window.location.hash,
  setHash: (hash) => void (window.location.hash = hash),
};

export function createNavigation(
  api: Pick<
    ControlPanelApi,
    "whenControlPanelNavigationSubscribed" | "getPendingControlPanelNavigation" | "acknowledgeControlPanelNavigation"
  > = controlPanelApi,
  env: NavigationEnv = browserEnv,
) {
  let lastApplied = 0;
  const seen = new Set<number>();

  function handle(req: NavigationRequest | null | undefined): void {
    if (!req || typeof req.sequence !== "number") return;
    if (req.sequence <= lastApplied || seen.has(req.sequence)) return;
    const hash = navigationHash(req);
    if (hash === null) return;
    seen.add(req.sequence);
    if (env.getHash() !== hash) env.setHash(hash);
    lastApplied = req.sequence;
    api.acknowledgeControlPanelNavigation(req.sequence).catch(() => undefined);
  }

  /** Subscribes, then reads the pending request. Returns the stop function at once. */
  function start(): () => void {
    let stopped = false;
    let unsubscribe: (() => void) | null = null;
    void api
      .whenControlPanelNavigationSubscribed((req) => !stopped && handle(req))
      .then(async (un) => {
        if (stopped) return un();
        unsubscribe = un;
        const pending = await api.getPendingControlPanelNavigation().catch(() => null);
        if (!stopped) handle(pending);
      })
      .catch(() => undefined);
    return () => {
      stopped = true;
      unsubscribe?.();
    };
  }

  return { handle, start };
}

let started: (() => void) | null = null;

/** Starts the page's navigation listener once. */
export function startControlPanelNavigation(): () => void {
  started ??= createNavigation().start();
  return started;
}
