// The pet page's controller for the life of the mounted view, on the browser's clock, the
// preferences store and the pet api.
import { useEffect, useState } from "react";
import { convertFileSrc, hasShell, spriteLayer } from "@/lib/bridge";
import { isTovalinDebug, petTrace, tovalinDebug } from "@/lib/trace";
import { preferencesStore } from "@/stores/preferences/store";
import { petApi } from "@/features/pet/api";
import { messageLocale } from "@/lib/locale";
import { idleCompanions, type PetCompanions } from "@/features/pet/controller/companions";
import { PageCompanions } from "@/features/pet/controller/pageCompanions";
import { PetController, type PetControllerDeps } from "@/features/pet/controller/controller";
import { browserClock, browserScheduler } from "@/lib/time";
import { browserAudioContext, playChime } from "@/features/pet/utils/chime";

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
    spriteLayer: spriteLayer(),
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
    trace: petTrace,
    debug: tovalinDebug,
    debugEnabled: isTovalinDebug,
  };
}

/** A random version-4 UUID (also where `crypto.randomUUID` is missing outside secure contexts). */
function uuidV4(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function browserCompanions(): PageCompanions {
  return new PageCompanions({
    api: petApi,
    prefs: () => preferencesStore.getState().prefs,
    locale: () => messageLocale(),
    clock: browserClock,
    scheduler: browserScheduler,
    random: Math.random,
    newId: uuidV4,
    chime: () => playChime(browserAudioContext, (fn, ms) => browserScheduler.setTimeout(fn, ms), tovalinDebug),
    // Speech and hide-and-seek traces are console lines with the debug switch.
    trace: tovalinDebug,
  });
}

export function usePetController(): PetController | null {
  // One controller per mounted view; created in the effect so a remount starts afresh.
  const [controller, setController] = useState<PetController | null>(null);
  useEffect(() => {
    const companions = browserCompanions();
    const c = new PetController(browserPetDeps(companions));
    const detach = companions.attach(c.companionHost());
    setController(c);
    c.start();
    return () => {
      detach();
      c.dispose();
    };
  }, []);
  return controller;
}
