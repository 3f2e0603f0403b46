// `ControlPanelPetsProvider`: the pet library as the pets and actions tabs see it (items, the
// active pet, loading and refresh state, adoption and learning), around the whole control
// panel. It runs the refresh triggers, follows install progress and reconciles learned basics.
import { createContext, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import { useStore } from "zustand";
import { convertFileSrc } from "@/lib/bridge";
import { accountStore, accountUserId, useAccount } from "@/stores/account/store";
import { petLibraryApi } from "@/stores/library/api";
import { actionStateStore, libraryStore } from "@/stores/library/store";
import { preferencesStore, usePreferences } from "@/stores/preferences/store";
import type { LearningRecord } from "@/features/control-panel/utils/adoption";
import {
  adoptionStatus,
  avatarFor,
  withDisplayNames,
  type AdoptionStatus,
  type PetItem,
} from "@/features/control-panel/utils/petItems";
import type { InstalledPet } from "@/types";
import { mergedLibraryList, type InstalledSummary, type LibraryEntry } from "@/features/control-panel/utils/startup";
import { adoption } from "@/features/control-panel/stores/petLibrary";
import { petsTabStore, usePetsTab, type InstallProgress } from "@/features/control-panel/stores/pets";
import { refreshTriggers, useRefreshState, type RefreshFeedback } from "@/features/control-panel/stores/refresh";
import { startupBoard, useSnapshot } from "@/features/control-panel/stores/startup";

export interface ControlPanelPets {
  pets: PetItem[];
  activePetId: string;
  loading: boolean;
  refreshing: boolean;
  empty: boolean;
  signedOut: boolean;
  installingIds: ReadonlySet<string>;
  installProgress: InstallProgress | null;
  refresh(): Promise<boolean | undefined>;
  refreshFeedback: RefreshFeedback;
  clearRefreshFeedback(): void;
  select(petId: string): Promise<void>;
  startLogin(): Promise<void>;
  avatarFor(item: PetItem): string | null;
  adoptionStatusFor(item: PetItem): AdoptionStatus;
  learningFor(petId: string): LearningRecord | null;
  adopt(petId: string, name?: string | null): Promise<void>;
  isAdopting(petId: string): boolean;
  retryLearning(petId: string): Promise<void>;
  installedClipKeysFor(petId: string): string[];
  adoptErrorFor(petId: string): string | null;
  listEntries: LibraryEntry[];
  listEntryFor(petId: string): LibraryEntry | null;
}

const PetsContext = createContext<ControlPanelPets | null>(null);

export function useControlPanelPets(): ControlPanelPets {
  const value = useContext(PetsContext);
  if (!value) throw new Error("useControlPanelPets requires ControlPanelPetsProvider");
  return value;
}

/** Chooses a pet: the preferences store selects it, then its clips are listed. */
export async function selectPet(petId: string): Promise<void> {
  try {
    await preferencesStore.getState().selectActivePet(petId);
  } catch (err) {
    console.error("[tovalin] selecting a pet failed", err);
  }
  await libraryStore.refreshClipsForPets([petId]);
}

/** The statuses shown so far, per pet, for the life of the page. */
const remembered = new Map<string, AdoptionStatus>();

function usePageListeners(): void {
  useEffect(() => {
    const stops: (() => void)[] = [refreshTriggers.start()];
    // the start-up owns these listeners in the control panel; without it the tab starts them
    if (!startupBoard.getState().managed) {
      stops.push(libraryStore.startListener({ initialLoad: true }), actionStateStore.startListener());
    }
    stops.push(
      petLibraryApi.onListInstallProgress((payload) => {
        const p = payload as InstallProgress;
        if (!p || typeof p.petId !== "string") return;
        if (petsTabStore.applyInstallProgress(p)) libraryStore.refreshInstalledPets().catch(() => undefined);
      }),
    );
    // installed basics learned later count for a settled learning record
    stops.push(
      libraryStore.subscribe((s, prev) => {
        const installed = new Set(installedList(s.installed).map((p) => p.petId));
        for (const [petId, clips] of Object.entries(s.clipsByPet)) {
          if (clips === prev.clipsByPet[petId] || !installed.has(petId)) continue;
          adoption.reconcile(
            petId,
            clips.map((c) => c.clipKey),
          );
        }
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, []);
}

export function ControlPanelPetsProvider({ children }: { children: ReactNode }) {
  usePageListeners();
  const installed = useStore(libraryStore, (s) => installedList(s.installed));
  const clipsReady = useStore(libraryStore, (s) => s.clipsReadyByPet);
  const clipsByPet = useStore(libraryStore, (s) => s.clipsByPet);
  const listEntries = useSnapshot((s) => s.snapshot?.pets ?? EMPTY) as LibraryEntry[];
  const bootReady = useSnapshot((s) => s.bootReady);
  const names = usePreferences((s) => s.prefs.petDisplayNames);
  const activePetId = usePreferences((s) => s.prefs.activePetId);
  const signedOut = useAccount((s) => accountUserId(s.state) === null);
  const { refreshing, feedback } = useRefreshState((s) => s);
  const { installingIds, installProgress, adoptingIds, adoptErrors } = usePetsTab((s) => s);
  const learning = useStore(adoption, (s) => s.learning);
  const statuses = useRef(remembered);

  const pets = useMemo(
    () => withDisplayNames(mergedLibraryList(installed as unknown as InstalledSummary[], listEntries), names),
    [installed, listEntries, names],
  );

  const value = useMemo<ControlPanelPets>(() => {
    const installedKnown = installed.length > 0;
    const loading = (pets.length === 0 && !installedKnown && !bootReady) || (refreshing && pets.length === 0);
    return {
      pets,
      activePetId: activePetId.trim(),
      loading,
      refreshing,
      empty: !loading && pets.length === 0,
      signedOut,
      installingIds,
      installProgress,
      refresh: () => refreshTriggers.manualRefresh(),
      refreshFeedback: feedback,
      clearRefreshFeedback: () => refreshTriggers.setState({ feedback: null }),
      select: selectPet,
      startLogin: () => accountStore.startLogin(),
      avatarFor: (item) => avatarFor(item, convertFileSrc),
      adoptionStatusFor: (item) => {
        const status = adoptionStatus({
          installed: item.local !== null,
          clipsListed: clipsReady[item.id] === true,
          refreshing,
          remembered: statuses.current.get(item.id),
        });
        statuses.current.set(item.id, status);
        return status;
      },
      learningFor: (petId) => learning[petId] ?? null,
      adopt: (petId, name) => adoption.adopt(petId, name),
      isAdopting: (petId) => adoptingIds.has(petId),
      retryLearning: (petId) => adoption.retryLearning(petId),
      installedClipKeysFor: (petId) => (clipsByPet[petId] ?? []).map((c) => c.clipKey),
      adoptErrorFor: (petId) => adoptErrors[petId] ?? null,
      listEntries,
      listEntryFor: (petId) => listEntries.find((e) => e.id === petId) ?? null,
    };
  }, [
    pets,
    installed,
    bootReady,
    refreshing,
    activePetId,
    signedOut,
    installingIds,
    installProgress,
    feedback,
    clipsReady,
    learning,
    adoptingIds,
    clipsByPet,
    adoptErrors,
    listEntries,
  ]);
  return <PetsContext.Provider value={value}>{children}</PetsContext.Provider>;
}

const EMPTY: unknown[] = [];
const NO_PETS: InstalledPet[] = [];

/** The installed pets as a list (a reply that is not one reads as none). */
export function installedList(installed: { pets: InstalledPet[] } | null): InstalledPet[] {
  return Array.isArray(installed?.pets) ? installed.pets : NO_PETS;
}
