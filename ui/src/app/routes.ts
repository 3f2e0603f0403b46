// The route table: which view a hash route selects, and the window title it asks for.

export type ViewName =
  "pet-menu" | "control-panel" | "search" | "scale" | "bubble" | "screenshot-pin" | "screenshot" | "catalog" | "pet";

export const CONTROL_PANEL_PATHS = ["/pets", "/actions", "/care", "/tasks", "/general"] as const;

/** The route of a location hash: the hash without its leading "#". */
export function routeOfHash(hash: string): string {
  return hash.startsWith("#") ? hash.slice(1) : hash;
}

/** The route's path: the part before the first "?"; an empty path counts as "/pets". */
export function routePath(route: string): string {
  const q = route.indexOf("?");
  const path = q < 0 ? route : route.slice(0, q);
  return path === "" ? "/pets" : path;
}

export function isControlPanelRoute(route: string): boolean {
  return (CONTROL_PANEL_PATHS as readonly string[]).includes(routePath(route));
}

/** The view for a route; the tests run in this order, anything else is the pet page. */
export function viewForRoute(route: string): ViewName {
  if (route.startsWith("/pet-menu")) return "pet-menu";
  if (isControlPanelRoute(route)) return "control-panel";
  if (route.startsWith("/search")) return "search";
  if (route.startsWith("/scale")) return "scale";
  if (route.startsWith("/bubble")) return "bubble";
  if (route.startsWith("/screenshot-pin")) return "screenshot-pin";
  if (route.startsWith("/screenshot")) return "screenshot";
  if (route.startsWith("/catalog")) return "catalog";
  return "pet";
}

/** The message key of the window title a route sets, or null when the route leaves it alone. */
export function windowTitleKey(route: string): string | null {
  if (isControlPanelRoute(route)) return "window_title_control_panel";
  if (route.startsWith("/screenshot-pin")) return "window_title_screenshot_pin";
  if (route.startsWith("/screenshot")) return "window_title_screenshot";
  return null;
}
