// The pet page's commands and events: its package and runtime, its clips, the window it moves,
// sizes, reveals and drags, and the requests the back end sends it. The shared window and
// preference commands it uses are part of its api, so its units take one object.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";
import { createWindowsApi } from "@/lib/windows";
import { createPetLibraryApi } from "@/stores/library/api";
import { createPreferencesApi } from "@/stores/preferences/api";
import { createStartupApi } from "@/stores/startup/api";
import type { CatalogActionsReply, PetMenuAnchor, PetPackage, Point, Rect } from "@/types";

export interface StartupEntrancePlan {
  startX: number;
  startY: number;
  endX: number;
  endY: number;
  fromLeft: boolean;
}

/** "pet-selection-changed" and the reply of a selection read, as far as the page reads them. */
export interface PetSelection {
  petId?: string;
  selectionRevision?: number;
  package?: PetPackage | null;
}

type Handler<T> = (payload: T) => void;

export function createPetApi(b: Bridge = bridge) {
  const { call, listen, listenConfirmed } = b;
  const windows = createWindowsApi(b);
  const { refreshCurrentPet } = createPreferencesApi(b);
  const { subscribeStartupReady } = createStartupApi(b);
  const library = createPetLibraryApi(b);
  return {
    subscribeStartupReady,
    refreshCurrentPet,
    showPetMenu: windows.showPetMenu,
    hidePetMenu: windows.hidePetMenu,
    hidePetBubble: windows.hidePetBubble,
    showPetBubble: windows.showPetBubble,
    setPetVisible: windows.setPetVisible,
    setPetMenuCursorPassthrough: windows.setPetMenuCursorPassthrough,
    setPetBubbleCursorPassthrough: windows.setPetBubbleCursorPassthrough,

    runtimeReady: () => call<void>("runtime_ready"),
    readPetRuntimeConfig: library.readPetRuntimeConfig,
    listLocalActionClips: library.listLocalActionClips,
    readCatalogActionsCache: (petId: string) =>
      call<CatalogActionsReply | null>("read_catalog_actions_cache", { petId }),
    finishPetExit: () => call<void>("finish_pet_exit"),

    beginPetDrag: (screenX: number, screenY: number) => call<void>("begin_pet_drag", { screenX, screenY }),
    dragPetWindow: (screenX: number, screenY: number) => call<void>("drag_pet_window", { screenX, screenY }),
    endPetDrag: (anchor: PetMenuAnchor) => call<void>("end_pet_drag", { anchor }),
    movePetWindowOrigin: (x: number, y: number) => call<void>("move_pet_window_origin", { x, y }),
    savePetPosition: () => call<void>("save_pet_position"),
    resetPetPosition: (x?: number | null, y?: number | null) =>
      call<void>("reset_pet_position", { x: x ?? null, y: y ?? null }),
    planStartupEntrance: () => call<StartupEntrancePlan>("plan_startup_entrance"),
    getMousePosition: () => call<Point>("get_mouse_position"),
    getPetWindowGeometry: () => call<Point>("get_pet_window_geometry"),
    setPetWindowSize: (width: number, height: number) => call<void>("set_pet_window_size", { width, height }),
    setCursorPassthrough: (enabled: boolean) => call<void>("set_cursor_passthrough", { enabled }),
    /** The window takes the pointer only over these rectangles (x, y, width, height flat). */
    setCursorHitRegion: (rects: number[]) => call<void>("set_cursor_hit_region", { rects }),
    hidePetWindow: (pkg?: PetPackage | null) =>
      call<void>("hide_pet_window", pkg ? { petId: pkg.petId, selectionRevision: pkg.selectionRevision } : {}),
    revealPetWindow: (pkg: PetPackage) =>
      call<boolean>("reveal_pet_window", { petId: pkg.petId, selectionRevision: pkg.selectionRevision }),

    onSelectionChanged: (h: Handler<PetSelection>) => listenConfirmed("pet-selection-changed", h),
    onLocalClipProgress: library.onLocalClipProgress,
    onUserVisibilityChanged: (h: Handler<unknown>) => listen("pet-user-visibility-changed", h),
    onActionPlay: (h: Handler<unknown>) => listen("pet-action-play", h),
    onExitRequest: (h: Handler<unknown>) => listen("pet-exit-request", h),
    onResetPosition: (h: Handler<unknown>) => listen("pet-reset-position", h),
    onTypingPulse: (h: Handler<unknown>) => listen("typing-pulse", h),
    onPointerNear: (h: Handler<unknown>) => listen("pet-pointer-near", h),
    onSpeak: (h: Handler<unknown>) => listen("pet-speak", h),
    onBubbleHidden: (h: Handler<unknown>) => listen("pet-bubble-hidden", h),
    onHideSeekBegin: (h: Handler<unknown>) => listen("hide-seek-begin", h),
    onHideSeekCancel: (h: Handler<unknown>) => listen("hide-seek-cancel", h),
    enterHideSeek: (sessionId: string, petId: string, selectionRevision: number) =>
      call<{ viewport: Rect; original: Rect }>("enter_hide_seek", { sessionId, petId, selectionRevision }),
    exitHideSeek: (sessionId: string) => call<void>("exit_hide_seek", { sessionId }),
  };
}

export type PetApi = ReturnType<typeof createPetApi>;
export const petApi = createPetApi();

registerMockReplies({
  plan_startup_entrance: () => ({ startX: -344, startY: 420, endX: 72, endY: 420, fromLeft: true }),
  get_mouse_position: () => ({ x: 180, y: 200 }),
  enter_hide_seek: () => ({
    viewport: { x: 0, y: 0, width: 800, height: 600 },
    original: { x: 100, y: 100, width: 200, height: 200 },
  }),
  get_pet_window_geometry: () => ({ x: 120, y: 120 }),
  reveal_pet_window: () => true,
  read_catalog_actions_cache: () => null,
  // Sent by the page in a plain browser too, for their effect alone.
  runtime_ready: () => undefined,
  hide_pet_window: () => undefined,
});
