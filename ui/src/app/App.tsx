// The view tree every window renders: the query cache, the preferences listener, then the router.
import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";
import { queryClient } from "@/stores/account/queries";
import { printTovalinDebugHint, tovalinSessionTrace } from "@/lib/trace";
import { preferencesStore, startPreferencesListener } from "@/stores/preferences/store";
import { Router } from "./Router";
import { refreshWindowTitle } from "./title";


function PreferencesListener({ children }: { children: ReactNode }) {
  useEffect(() => {
    // the window title follows the interface language of every applied snapshot
    const unsubscribe = preferencesStore.subscribe((s, prev) => s.prefs !== prev.prefs && refreshWindowTitle());
    const stop = startPreferencesListener();
    return () => {
      stop();
      unsubscribe();
    };
  }, []);
  return <>{children}</>;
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
        <FrontendReady />
        <Router />
      </PreferencesListener>
    </QueryClientProvider>
  );
}
