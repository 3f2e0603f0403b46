// The page's pet items (installed pets joined with the library list, with the user's names) and
// the page's adoption instance over the page's stores.
import { reportWarning } from "@/lib/crash";
import { tovalinDebug } from "@/lib/trace";
import { browserClock, browserScheduler } from "@/lib/time";
import { actionsApi } from "@/stores/library/actionsApi";
import { petLibraryApi } from "@/stores/library/api";
import { actionStateStore, libraryStore } from "@/stores/library/store";
import { preferencesStore } from "@/stores/preferences/store";
import { isFreePet, withDisplayNames, type PetItem } from "@/features/control-panel/utils/petItems";
import { mergedLibraryList, type InstalledSummary } from "@/features/control-panel/utils/startup";
import { createAdoption } from "./adoption";
import { petsTabStore } from "./pets";
import { snapshotStore } from "./startup";

/** The pet items as the stores hold them now. */
export function currentPetItems(): PetItem[] {
  const pets = libraryStore.getState().installed?.pets;
  const installed = (Array.isArray(pets) ? pets : []) as unknown as InstalledSummary[];
  return withDisplayNames(
    mergedLibraryList(installed, snapshotStore.pets()),
    preferencesStore.getState().prefs.petDisplayNames,
  );
}

const itemOf = (petId: string) => currentPetItems().find((p) => p.id === petId) ?? null;

export const adoption = createAdoption({
  api: { ...petLibraryApi, teachAction: actionsApi.teachAction },
  library: libraryStore,
  actionStates: actionStateStore,
  pets: petsTabStore,
  listed: (petId) => itemOf(petId) !== null,
  installed: (petId) => itemOf(petId)?.local != null,
  freePublic: (petId) => {
    const item = itemOf(petId);
    return item !== null && isFreePet(item);
  },
  displayName: (petId) => preferencesStore.getState().prefs.petDisplayNames[petId] ?? "",
  time: {
    wall: () => browserClock.wall(),
    setTimeout: browserScheduler.setTimeout,
    clearTimeout: browserScheduler.clearTimeout,
  },
  reportWarning: (r) => void reportWarning(r),
  debug: (line, data) => tovalinDebug(line, data),
});
