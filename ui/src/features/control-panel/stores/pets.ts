// `PetsTabStore`: what the pets tab keeps for the life of the page besides the refresh state
// (which is the refresh triggers' own): pets installing and their last progress, pets being
// adopted and their adoption errors.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";

export interface InstallProgress {
  petId: string;
  phase: string;
  [member: string]: unknown;
}

export interface PetsTabState {
  installingIds: ReadonlySet<string>;
  installProgress: InstallProgress | null;
  adoptingIds: ReadonlySet<string>;
  adoptErrors: Readonly<Record<string, string>>;
}

export type PetsTabStoreApi = StoreApi<PetsTabState> & {
  setAdopting(petId: string, adopting: boolean): void;
  setAdoptError(petId: string, text: string | null): void;
  /** An install-progress payload: stored; "complete" or "ready" ends the pet's install. */
  applyInstallProgress(p: InstallProgress): boolean;
};

const without = (set: ReadonlySet<string>, id: string) => new Set([...set].filter((x) => x !== id));

export function createPetsTabStore(): PetsTabStoreApi {
  const store = createStore<PetsTabState>(() => ({
    installingIds: new Set(),
    installProgress: null,
    adoptingIds: new Set(),
    adoptErrors: {},
  }));
  return Object.assign(store, {
    setAdopting: (petId: string, adopting: boolean) => {
      const ids = store.getState().adoptingIds;
      store.setState({ adoptingIds: adopting ? new Set([...ids, petId]) : without(ids, petId) });
    },
    setAdoptError: (petId: string, text: string | null) => {
      const errors = { ...store.getState().adoptErrors };
      if (text === null) delete errors[petId];
      else errors[petId] = text;
      store.setState({ adoptErrors: errors });
    },
    applyInstallProgress: (p: InstallProgress) => {
      const finished = p.phase === "complete" || p.phase === "ready";
      store.setState({
        installProgress: p,
        ...(finished ? { installingIds: without(store.getState().installingIds, p.petId) } : {}),
      });
      return finished;
    },
  });
}

export const petsTabStore = createPetsTabStore();

export function usePetsTab<T>(selector: (s: PetsTabState) => T): T {
  return useStore(petsTabStore, selector);
}
