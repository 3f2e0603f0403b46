// The panel's tabs and their routes, the clip focus of the actions route, and the route a
// navigation request asks for.

export const TABS = ["pets", "actions", "care", "tasks", "general"] as const;
export type Tab = (typeof TABS)[number];

export const TAB_LABEL_KEYS: Record<Tab, string> = {
  pets: "settings_tab_pets",
  actions: "settings_tab_actions",
  care: "settings_tab_care",
  tasks: "settings_tab_tasks",
  general: "settings_tab_general",
};

export const tabRoute = (tab: Tab) => `#/${tab}`;

function splitHash(hash: string): { path: string; query: string } {
  const route = hash.startsWith("#") ? hash.slice(1) : hash;
  const q = route.indexOf("?");
  return { path: q < 0 ? route : route.slice(0, q), query: q < 0 ? "" : route.slice(q + 1) };
}

/** The tab a location hash shows; anything unknown shows the pets tab. */
export function tabOfHash(hash: string): Tab {
  const { path } = splitHash(hash);
  const name = (path === "" ? "/pets" : path).slice(1);
  return (TABS as readonly string[]).includes(name) && path.startsWith("/") ? (name as Tab) : "pets";
}

export interface ClipFocus {
  clipKey: string;
  nonce: string;
}

export function clipFocusOfHash(hash: string): ClipFocus | null {
  const { path, query } = splitHash(hash);
  if (!path.startsWith("/actions")) return null;
  const params = new URLSearchParams(query);
  const clipKey = params.get("clip") ?? "";
  return clipKey === "" ? null : { clipKey, nonce: params.get("t") ?? "" };
}

export interface NavigationRequest {
  sequence: number;
  tab: string;
  clipKey: string | null;
  clipNonce: number | null;
}

/**
 * The hash a navigation request asks for, or null for a request without a tab. A tab the panel
 * has no view for goes to the pets tab, so the hash never leaves the panel's routes.
 */
export function navigationHash(req: NavigationRequest): string | null {
  if (typeof req.tab !== "string" || req.tab === "") return null;
  const tab: Tab = (TABS as readonly string[]).includes(req.tab) ? (req.tab as Tab) : "pets";
  let hash = tabRoute(tab);
  if (tab === "actions" && req.clipKey && req.clipNonce !== null && req.clipNonce !== undefined) {
    hash += `?clip=${encodeURIComponent(req.clipKey)}&t=${String(req.clipNonce)}`;
  }
  return hash;
}
