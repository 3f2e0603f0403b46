// Sets the window title of the current route (whenever the route is evaluated and whenever
// preferences are applied, so the title follows the interface language).
import { setWindowTitle, shellOnWindows } from "@/lib/bridge";
import { t } from "@/lib/i18n";
import { isControlPanelRoute, routeOfHash, windowTitleKey } from "./routes";

export function refreshWindowTitle(hash: string = window.location.hash): void {
  const route = routeOfHash(hash);
  const key = windowTitleKey(route);
  if (!key) return;
  const title = isControlPanelRoute(route) && shellOnWindows() ? "" : t(key);
  setWindowTitle(title);
}
