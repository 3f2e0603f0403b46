// The view tree every window renders: the query cache, the preferences listener, then the router.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";
import { startPreferencesListener } from "../foundation/preferencesStore";
import { printTovalinDebugHint, tovalinSessionTrace } from "../foundation/trace";
import { Router } from "./Router";

export const queryClient = new QueryClient({
  defaultOptions: { queries: { staleTime: 30_000, retry: 1 } },
});

function PreferencesListener({ children }: { children: ReactNode }) {
  useEffect(() => startPreferencesListener(), []);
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
