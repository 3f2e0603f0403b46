// Picks the view for the location hash and re-evaluates it on every hash change.
import { useEffect, useSyncExternalStore } from "react";
import { routeOfHash, viewForRoute } from "./routes";
import { refreshWindowTitle } from "./title";
import { views } from "./views";

function subscribeHash(onChange: () => void): () => void {
  window.addEventListener("hashchange", onChange);
  return () => window.removeEventListener("hashchange", onChange);
}

export function Router() {
  const hash = useSyncExternalStore(subscribeHash, () => window.location.hash);
  const route = routeOfHash(hash);
  const view = viewForRoute(route);

  useEffect(() => {
    // The control panel sets its own value (frame or splash).
    if (view !== "control-panel") document.body.dataset.route = view;
    refreshWindowTitle(hash);
  }, [hash, view]);

  const View = views[view];
  // A view that is not part of this build yet draws nothing: the window stays transparent.
  return View ? <View route={route} /> : <div className="page-empty" />;
}
