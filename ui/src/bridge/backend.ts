// `Backend`: one method per front-end command with its argument shaping, the event
// subscriptions the pages use, and the browser mock that answers when there is no shell.
import { defaultPreferences } from "../foundation/preferences";
import { hasShell, invokeCommand, listenEvent, listenEventConfirmed, type Unsubscribe } from "./ipc";
import type {
  AccountState,
  AppUpdateState,
  CatalogActionsReply,
  ControlPanelNavigation,
  CurrentPetReply,
  HideSeekEnterArgs,
  HideSeekEnterReply,
  InstalledPet,
  PetLibrarySnapshot,
  PetMenuAnchor,
  PetPackage,
  PetTask,
  Point,
  Preferences,
  StartupEntrancePlan,
  WarmReminderRule,
} from "./types";

type Handler<T> = (payload: T) => void;
const call = invokeCommand;

export interface PetProfileUpdate {
  petId: string;
  name: string;
  species: string;
  breed: string;
  sex: string;
  createdAtMs: number;
}

export interface AccountPetInstall {
  petId: string;
  name: string;
  species: string;
  avatarDataUrl: string;
}

export interface TeachActionArgs {
  petId: string;
  actionKey: string;
  mode?: string | null;
  forceNew?: boolean | null;
}

export interface PremiumCheckoutArgs {
  petId?: string | null;
  petName?: string | null;
  premiumPetCount?: number | null;
}

export interface BubbleMessage {
  id: string | number;
  text: string;
}

function createShellBackend() {
  return {
    // application core
    openUrl: (url: string) => call<void>("open_url", { url }),
    requestPetExit: () => call<void>("request_pet_exit"),
    finishPetExit: () => call<void>("finish_pet_exit"),

    // preferences
    getPreferences: () => call<Preferences>("get_preferences"),
    patchPreferences: (patch: Partial<Preferences>) => call<void>("patch_preferences", { patch }),
    replaceTasks: (tasks: PetTask[]) => call<void>("replace_tasks", { tasks }),
    replaceReminderRules: (rules: WarmReminderRule[]) => call<void>("replace_reminder_rules", { rules }),
    setLaunchAtLogin: (enabled: boolean) => call<void>("set_launch_at_login", { enabled }),
    clearAllAppData: () => call<void>("clear_all_app_data"),

    // pet windows and runtime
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
    setPetMenuCursorPassthrough: (enabled: boolean) => call<void>("set_pet_menu_cursor_passthrough", { enabled }),
    setPetBubbleCursorPassthrough: (enabled: boolean) => call<void>("set_pet_bubble_cursor_passthrough", { enabled }),
    getPetVisible: () => call<boolean>("get_pet_visible"),
    setPetVisible: (visible: boolean) => call<void>("set_pet_visible", { visible }),
    togglePetVisible: () => call<boolean>("toggle_pet_visible"),
    hidePetWindow: (pkg?: PetPackage | null) =>
      call<void>("hide_pet_window", pkg ? { petId: pkg.petId, selectionRevision: pkg.selectionRevision } : {}),
    revealPetWindow: (pkg: PetPackage) =>
      call<boolean>("reveal_pet_window", { petId: pkg.petId, selectionRevision: pkg.selectionRevision }),
    showPetMenu: (anchor: PetMenuAnchor, actionCount?: number | null) =>
      call<void>("show_pet_menu", { anchor, actionCount: actionCount ?? null }),
    hidePetMenu: () => call<void>("hide_pet_menu"),
    revealPetMenu: () => call<void>("reveal_pet_menu"),
    resizePetMenu: (actionCount: number, hideSeekVisible?: boolean) =>
      call<void>("resize_pet_menu", { actionCount, hideSeekVisible: hideSeekVisible ?? false }),
    showPetBubble: (anchor: PetMenuAnchor, message: BubbleMessage) =>
      call<void>("show_pet_bubble", { anchor, message: { id: message.id, text: message.text } }),
    hidePetBubble: () => call<void>("hide_pet_bubble"),
    fitPetBubble: (width: number, height: number) => call<void>("fit_pet_bubble", { width, height }),
    getPetBubbleMessage: () => call<BubbleMessage | null>("get_pet_bubble_message"),
    raisePetBubbleIfOpen: () => call<void>("raise_pet_bubble_if_open"),
    showScalePanel: () => call<void>("show_scale_panel"),
    hideScalePanel: () => call<void>("hide_scale_panel"),
    enterHideSeek: (args: HideSeekEnterArgs) => call<HideSeekEnterReply>("enter_hide_seek", { ...args }),
    exitHideSeek: (sessionId: string | number) => call<void>("exit_hide_seek", { sessionId }),
    beginHideSeek: () => call<void>("begin_hide_seek"),
    openControlPanelWindow: (tab: string, clipKey?: string | null) =>
      call<void>("open_control_panel_window", { tab, clipKey: clipKey ?? null }),
    hideControlPanelWindow: () => call<void>("hide_control_panel_window"),
    getPendingControlPanelNavigation: () => call<ControlPanelNavigation | null>("get_pending_control_panel_navigation"),
    acknowledgeControlPanelNavigation: (sequence: number) =>
      call<void>("acknowledge_control_panel_navigation", { sequence }),
    runtimeReady: () => call<void>("runtime_ready"),
    playPetAction: (clipKey: string, petId: string, selectionRevision: number) =>
      call<void>("play_pet_action", { clipKey, petId, selectionRevision }),
    petActionBoard: (petId: string) => call<unknown[]>("pet_action_board", { petId }),
    petActionOp: (petId: string, clipKey: string, op: string) => call<unknown>("pet_action_op", { petId, clipKey, op }),
    deleteLocalPetAction: (petId: string, clipKey: string) =>
      call<unknown>("delete_local_pet_action", { petId, clipKey }),
    downloadPetActionVideo: (url: string, fileName: string) =>
      call<unknown>("download_pet_action_video", { url, fileName }),
    exportLocalActionZip: (petId: string, clipKey: string) =>
      call<unknown>("export_local_action_zip", { petId, clipKey }),
    exportLocalActionRaw: (petId: string, clipKey: string) =>
      call<unknown>("export_local_action_raw", { petId, clipKey }),
    searchWeb: (query: string, engine: string) => call<void>("search_web", { query, engine }),

    // account
    getAccountState: () => call<AccountState>("get_account_state"),
    startAccountLogin: () => call<void>("start_account_login"),
    cancelAccountLogin: () => call<void>("cancel_account_login"),
    signOutAccount: () => call<void>("sign_out_account"),
    getAccountCredits: (forceRefresh?: boolean | null) =>
      call<Record<string, unknown>>("get_account_credits", { forceRefresh: forceRefresh ?? null }),
    getAccountEntitlements: (forceRefresh?: boolean | null) =>
      call<Record<string, unknown>>("get_account_entitlements", { forceRefresh: forceRefresh ?? null }),
    getPremiumPackPlan: () => call<Record<string, unknown>>("get_premium_pack_plan"),
    createPremiumPackCheckout: (args: PremiumCheckoutArgs = {}) =>
      call<{ url: string }>("create_premium_pack_checkout", {
        petId: args.petId ?? null,
        petName: args.petName ?? null,
        premiumPetCount: args.premiumPetCount ?? null,
      }),

    // pet library
    refreshPetList: () => call<unknown[]>("refresh_pet_library"),
    getPetLibrarySnapshot: () => call<PetLibrarySnapshot>("get_pet_library_snapshot"),
    listInstalledPets: () => call<InstalledPet[]>("list_installed_pets"),
    selectPet: (petId: string) => call<unknown>("select_pet", { petId }),
    refreshCurrentPet: () => call<CurrentPetReply>("refresh_current_pet"),
    loadDefaultPackage: () => call<PetPackage>("load_default_package"),
    petNeedsAdoption: (petId: string) => call<boolean>("pet_needs_adoption", { petId }),
    adoptPet: (petId: string, name?: string | null) => {
      const trimmed = (name ?? "").trim();
      return call<{ petId: string; basicsBatch: unknown }>("adopt_pet", { petId, name: trimmed || null });
    },
    getAdoptionBasicsBatch: (petId: string) => call<unknown>("get_adoption_basics_batch", { petId }),
    saveAdoptionBasicsBatch: (batch: unknown) => call<void>("save_adoption_basics_batch", { batch }),
    installAccountPet: (args: AccountPetInstall) => call<InstalledPet>("install_account_pet", { ...args }),
    setPetDisplayName: (petId: string, name: string) => call<InstalledPet>("set_pet_display_name", { petId, name }),
    updatePetProfile: (profile: PetProfileUpdate) => call<void>("update_pet_profile", { ...profile }),
    fetchCatalogActions: (petId: string) => call<CatalogActionsReply>("fetch_catalog_actions", { petId }),
    readCatalogActionsCache: (petId: string) =>
      call<CatalogActionsReply | null>("read_catalog_actions_cache", { petId }),

    // pet actions and local clips
    teachAction: (args: TeachActionArgs) =>
      call<unknown>("teach_action", {
        petId: args.petId,
        actionKey: args.actionKey,
        mode: args.mode ?? null,
        forceNew: args.forceNew ?? null,
      }),
    listActionStates: (petId: string) => call<unknown[]>("list_action_states", { petId }),
    getTeachQueueSnapshot: () => call<Record<string, unknown>>("get_teach_queue_snapshot"),
    listLocalActionClips: (petId: string) => call<unknown[]>("list_local_action_clips", { petId }),
    listLocalActionSources: (petId: string) => call<unknown[]>("list_local_action_sources", { petId }),
    getLocalActionClip: (petId: string, clipKey: string) => call<unknown>("get_local_action_clip", { petId, clipKey }),

    // screenshots
    triggerScreenshot: () => call<void>("start_screenshot"),
    screenshotReady: () => call<void>("screenshot_ready"),
    getScreenshotPayload: () => call<unknown>("get_screenshot_payload"),
    finishScreenshot: (input: unknown) => call<void>("finish_screenshot", { input }),
    closePinnedScreenshot: () => call<void>("close_pinned_screenshot"),

    // updates
    checkAppUpdate: () => call<AppUpdateState>("check_app_update"),
    checkAppUpdateBackground: () => call<AppUpdateState>("check_app_update_background"),
    getAppUpdateState: () => call<AppUpdateState>("get_app_update_state"),
    runAppUpdate: () => call<AppUpdateState>("run_app_update"),
    exitAppForUpdate: () => call<void>("exit_app_for_update"),
    dismissDevUpdateSimulation: () => call<AppUpdateState>("dismiss_dev_update_simulation"),

    // event subscriptions
    onAccountStateChanged: (h: Handler<AccountState>) => listenEvent("account-state-changed", h),
    onAppUpdateState: (h: Handler<AppUpdateState>) => listenEvent("app-update-state", h),
    onActionStateChanged: (h: Handler<unknown>) => listenEvent("action-state-changed", h),
    onLocalClipProgress: (h: Handler<unknown>) => listenEvent("local-clip-progress", h),
    onListInstallProgress: (h: Handler<unknown>) => listenEvent("list-install-progress", h),
    onControlPanelNavigation: (h: Handler<ControlPanelNavigation>) => listenEvent("control-panel-navigation", h),
    whenControlPanelNavigationSubscribed: (h: Handler<ControlPanelNavigation>) =>
      listenEventConfirmed("control-panel-navigation", h),
    subscribeStartupReady: (h: Handler<PetLibrarySnapshot>) => subscribeStartupReady(h),
  };
}

export type Backend = ReturnType<typeof createShellBackend>;

/**
 * Listens for "startup-ready", then reads the current snapshot: the handler gets the event's
 * snapshot, and the one read unless an event came first (the read may predate it).
 */
async function subscribeStartupReady(handler: Handler<PetLibrarySnapshot>): Promise<Unsubscribe> {
  let eventSeen = false;
  const unsubscribe = await listenEventConfirmed<PetLibrarySnapshot>("startup-ready", (snapshot) => {
    eventSeen = true;
    handler(snapshot);
  });
  try {
    const snapshot = await invokeCommand<PetLibrarySnapshot>("get_pet_library_snapshot");
    if (!eventSeen) handler(snapshot);
  } catch {
    // the event will still come
  }
  return unsubscribe;
}

function idleUpdateState(status: string): AppUpdateState {
  return {
    status,
    currentVersion: "2.0.1",
    version: null,
    releaseNotes: null,
    publishedAt: null,
    totalBytes: null,
    downloadedBytes: 0,
    error: null,
    updateRequired: false,
    minimumSupportedVersion: null,
  };
}

export function mockLibrarySnapshot(): PetLibrarySnapshot {
  return {
    ready: true,
    pets: [],
    sessionStatus: "signedOut",
    petListOk: false,
    petListError: null,
    creditsPrefetched: false,
    networkTasks: [],
  };
}

export const MOCK_CHECKOUT_URL = "https://example.invalid/tovalin/checkout";

/** The browser mock: answers every command without a shell. Any method can be overridden. */
export function createMockBackend(overrides: Partial<Backend> = {}): Backend {
  const nothing = () => Promise.resolve(undefined);
  const reply =
    <T>(value: () => T) =>
    () =>
      Promise.resolve(value());
  const needsShell = (feature: string) => () => Promise.reject(`${feature} needs the Tovalin desktop app`);
  const noop: Unsubscribe = () => {};
  const mock: Backend = {
    openUrl: (url) => {
      window.open(url, "_blank", "noopener,noreferrer");
      return Promise.resolve();
    },
    requestPetExit: nothing,
    finishPetExit: nothing,
    getPreferences: reply(() => structuredClone(defaultPreferences)),
    patchPreferences: nothing,
    replaceTasks: nothing,
    replaceReminderRules: nothing,
    setLaunchAtLogin: nothing,
    clearAllAppData: needsShell("Clearing app data"),
    beginPetDrag: nothing,
    dragPetWindow: nothing,
    endPetDrag: nothing,
    movePetWindowOrigin: nothing,
    savePetPosition: nothing,
    resetPetPosition: nothing,
    planStartupEntrance: reply(() => ({ startX: -344, startY: 420, endX: 72, endY: 420, fromLeft: true })),
    getMousePosition: reply(() => ({ x: 180, y: 200 })),
    getPetWindowGeometry: reply(() => ({ x: 120, y: 120 })),
    setPetWindowSize: nothing,
    setCursorPassthrough: nothing,
    setPetMenuCursorPassthrough: nothing,
    setPetBubbleCursorPassthrough: nothing,
    getPetVisible: reply(() => true),
    setPetVisible: nothing,
    togglePetVisible: reply(() => true),
    hidePetWindow: nothing,
    revealPetWindow: reply(() => true),
    showPetMenu: nothing,
    hidePetMenu: nothing,
    revealPetMenu: nothing,
    resizePetMenu: nothing,
    showPetBubble: nothing,
    hidePetBubble: nothing,
    fitPetBubble: nothing,
    getPetBubbleMessage: reply(() => null),
    raisePetBubbleIfOpen: nothing,
    showScalePanel: nothing,
    hideScalePanel: nothing,
    enterHideSeek: reply(() => ({
      viewport: { x: 0, y: 0, width: 800, height: 600 },
      original: { x: 100, y: 100, width: 200, height: 200 },
    })),
    exitHideSeek: nothing,
    beginHideSeek: nothing,
    openControlPanelWindow: nothing,
    hideControlPanelWindow: nothing,
    getPendingControlPanelNavigation: reply(() => null),
    acknowledgeControlPanelNavigation: nothing,
    runtimeReady: nothing,
    playPetAction: nothing,
    petActionBoard: reply(() => []),
    petActionOp: needsShell("Changing an action"),
    deleteLocalPetAction: needsShell("Deleting an action"),
    downloadPetActionVideo: needsShell("Downloading an action video"),
    exportLocalActionZip: needsShell("Exporting an action"),
    exportLocalActionRaw: needsShell("Exporting action frames"),
    searchWeb: nothing,
    getAccountState: reply(() => ({ status: "signedOut" })),
    startAccountLogin: nothing,
    cancelAccountLogin: nothing,
    signOutAccount: nothing,
    getAccountCredits: reply(() => ({ uiVisible: false })),
    getAccountEntitlements: reply(() => ({ premium: false })),
    getPremiumPackPlan: reply(() => ({ priceLabel: "$19.99", available: true })),
    createPremiumPackCheckout: reply(() => ({ url: MOCK_CHECKOUT_URL })),
    refreshPetList: reply(() => []),
    getPetLibrarySnapshot: reply(mockLibrarySnapshot),
    listInstalledPets: reply(() => []),
    selectPet: needsShell("Selecting a pet"),
    refreshCurrentPet: reply(() => ({ petId: "", selectionRevision: 0, package: null })),
    loadDefaultPackage: () => Promise.reject("No online pet is selected"),
    petNeedsAdoption: reply(() => false),
    adoptPet: (petId) => Promise.resolve({ petId, basicsBatch: null }),
    getAdoptionBasicsBatch: reply(() => null),
    saveAdoptionBasicsBatch: nothing,
    installAccountPet: needsShell("Installing an account pet"),
    setPetDisplayName: (petId, name) =>
      Promise.resolve({
        petId,
        name,
        bundled: false,
        thumbnail: "",
        createdAtMs: 0,
        assetsBaseUrl: null,
        species: "cat",
      }),
    updatePetProfile: nothing,
    fetchCatalogActions: (petId) =>
      Promise.resolve({ petId, accountGeneration: 0, actions: [], fetchedAtMs: Date.now() }),
    readCatalogActionsCache: reply(() => null),
    teachAction: needsShell("Teaching an action"),
    listActionStates: reply(() => []),
    getTeachQueueSnapshot: reply(() => ({
      generation: { active: [], waiting: [], concurrencyLimit: 1 },
      processing: { active: [], waiting: [], concurrencyLimit: 1 },
      pipelineWorkerBusy: false,
    })),
    listLocalActionClips: reply(() => []),
    listLocalActionSources: reply(() => []),
    getLocalActionClip: reply(() => null),
    triggerScreenshot: nothing,
    screenshotReady: nothing,
    getScreenshotPayload: reply(() => null),
    finishScreenshot: nothing,
    closePinnedScreenshot: nothing,
    checkAppUpdate: reply(() => idleUpdateState("upToDate")),
    checkAppUpdateBackground: reply(() => idleUpdateState("idle")),
    getAppUpdateState: reply(() => idleUpdateState("idle")),
    runAppUpdate: reply(() => idleUpdateState("idle")),
    exitAppForUpdate: nothing,
    dismissDevUpdateSimulation: reply(() => idleUpdateState("idle")),
    onAccountStateChanged: () => noop,
    onAppUpdateState: () => noop,
    onActionStateChanged: () => noop,
    onLocalClipProgress: () => noop,
    onListInstallProgress: () => noop,
    onControlPanelNavigation: () => noop,
    whenControlPanelNavigationSubscribed: () => Promise.resolve(noop),
    subscribeStartupReady: (handler) => {
      handler(mockLibrarySnapshot());
      return Promise.resolve(noop);
    },
  };
  return { ...mock, ...overrides };
}

let shellBackend: Backend | null = null;
let mockBackend: Backend | null = null;

/** The back end of this page: the shell's bridge when present, otherwise the browser mock. */
export function backend(): Backend {
  if (hasShell()) return (shellBackend ??= createShellBackend());
  return (mockBackend ??= createMockBackend());
}

/** Replaces methods of the browser mock (for pages opened in a plain browser and for tests). */
export function overrideMockBackend(overrides: Partial<Backend>): void {
  mockBackend = createMockBackend(overrides);
}
