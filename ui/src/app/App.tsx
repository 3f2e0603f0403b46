// The view tree every window renders: the query cache, the preferences listener, then the router.
import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";
import { queryClient } from "@/stores/account/queries";
import { printTovalinDebugHint, tovalinSessionTrace } from "@/lib/trace";
import { preferencesStore, startPreferencesListener } from "@/stores/preferences/store";
import { accountStore, startAccountListener } from "@/stores/account/store";
import { startUpdateListener, updateStore } from "@/stores/updates/store";
import { Router } from "./Router";
import { isControlPanelRoute, routeOfHash } from "./routes";
import { refreshWindowTitle } from "./title";

/** The control panel reads its preferences, account and update state in its own start-up. */
const controlPanelPage = () => isControlPanelRoute(routeOfHash(window.location.hash));

function PreferencesListener({ children }: { children: ReactNode }) {
  useEffect(() => {
    // the window title follows the interface language of every applied snapshot
    const unsubscribe = preferencesStore.subscribe((s, prev) => s.prefs !== prev.prefs && refreshWindowTitle());
    const stop = startPreferencesListener(preferencesStore, { initialLoad: !controlPanelPage() });
    return () => {
      stop();
      unsubscribe();
    };
  }, []);
  return <>{children}</>;
}

function SharedListeners() {
  useEffect(() => {
    if (controlPanelPage()) return;
    const stops = [
      startAccountListener(accountStore, { initialLoad: true }),
      startUpdateListener(updateStore, { initialLoad: true }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
  return null;
}

function FrontendReady() {
  useEffect(() => {
    tovalinSessionTrace("frontend-ready", { hash: window.location.hash, userAgent: navigator.userAgent });
    printTovalinDebugHint();
  }, []);
  return null;
}

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <PreferencesListener>
        <SharedListeners />
        <FrontendReady />
        <Router />
      </PreferencesListener>
    </QueryClientProvider>
  );
}
