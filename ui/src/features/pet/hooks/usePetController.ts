// The pet page's controller for the life of the mounted view, on the browser's clock, the
// preferences store and the pet api.
import { useEffect, useState } from "react";
import { convertFileSrc, hasShell } from "@/lib/bridge";
import { isTovalinDebug, petTrace, tovalinDebug } from "@/lib/trace";
import { preferencesStore } from "@/stores/preferences/store";
import { petApi } from "@/features/pet/api";
import { idleCompanions, type PetCompanions } from "@/features/pet/controller/companions";
import { PetController, type PetControllerDeps } from "@/features/pet/controller/controller";
import { browserClock, browserScheduler } from "@/lib/time";

export function browserPetDeps(companions: PetCompanions = idleCompanions): PetControllerDeps {
  return {
    api: petApi,
    inShell: hasShell(),
    prefs: {
      get: () => preferencesStore.getState().prefs,
      subscribe: (listener) => preferencesStore.subscribe((s, prev) => s.prefs !== prev.prefs && listener()),
      save: (next) => preferencesStore.getState().save(next),
    },
    companions,
    clock: browserClock,
    random: Math.random,
    scheduler: browserScheduler,
    assetUrl: convertFileSrc,
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
    trace: petTrace,
    debug: tovalinDebug,
    debugEnabled: isTovalinDebug,
  };
}

export function usePetController(): PetController | null {
  // One controller per mounted view; created in the effect so a remount starts afresh.
  const [controller, setController] = useState<PetController | null>(null);
  useEffect(() => {
    const c = new PetController(browserPetDeps());
    setController(c);
    c.start();
    return () => c.dispose();
  }, []);
  return controller;
}
