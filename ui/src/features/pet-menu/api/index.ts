// The pet menu page: what it reads to fill the menu (the shown pet, its clips and cached
// catalog), its window's size and reveal, and the commands its items run.
import { bridge, focusWindow, onWindowBlur, registerMockReplies, type Bridge } from "@/lib/bridge";
import { createWindowsApi } from "@/lib/windows";
import type { CatalogActionsReply, PetPackage } from "@/types";

/** A listed clip of the pet, as far as the menu reads it. */
export interface MenuClip {
  clipKey: string;
  frames?: unknown[];
  [member: string]: unknown;
}

export interface MenuSelection {
  petId?: string;
  selectionRevision?: number;
}

export function createPetMenuApi(b: Bridge = bridge) {
  const { call, listen } = b;
  const windows = createWindowsApi(b);
  return {
    loadDefaultPackage: () => call<PetPackage | null>("load_default_package"),
    listLocalActionClips: (petId: string) => call<MenuClip[]>("list_local_action_clips", { petId }),
    readCatalogActionsCache: (petId: string) =>
      call<CatalogActionsReply | null>("read_catalog_actions_cache", { petId }),
    revealPetMenu: () => call<void>("reveal_pet_menu"),
    resizePetMenu: (actionCount: number, hideSeekVisible?: boolean) =>
      call<void>("resize_pet_menu", { actionCount, hideSeekVisible: hideSeekVisible ?? false }),
    hidePetMenu: windows.hidePetMenu,
    searchWeb: (query: string, engine: string) => call<void>("search_web", { query, engine }),
    openControlPanelWindow: windows.openControlPanelWindow,
    playPetAction: (clipKey: string, petId: string, selectionRevision: number) =>
      call<void>("play_pet_action", { clipKey, petId, selectionRevision }),
    beginHideSeek: () => call<void>("begin_hide_seek"),
    openUrl: windows.openUrl,
    showScalePanel: windows.showScalePanel,
    setPetVisible: windows.setPetVisible,
    startScreenshot: () => call<void>("start_screenshot"),
    requestPetExit: () => call<void>("request_pet_exit"),
    focusMenuWindow: () => focusWindow(),
    onMenuOpen: (h: (payload: unknown) => void) => listen("pet-menu-open", h),
    onSelectionChanged: (h: (payload: MenuSelection) => void) => listen<MenuSelection>("pet-selection-changed", h),
    onBlur: (h: () => void) => onWindowBlur(h),
  };
}

export type PetMenuApi = ReturnType<typeof createPetMenuApi>;
export const petMenuApi = createPetMenuApi();

// In a plain browser the game begins at once; the pet page's own answers carry it on.
registerMockReplies({ begin_hide_seek: () => undefined });
