// Shapes of the command arguments and replies that the bridge and its browser mock name.
// Later pages extend these where they read more of a reply.

export interface PetTask {
  id: string;
  title: string;
  note: string;
  dueAtMs: number;
  createdAtMs: number;
  enabled: boolean;
  done: boolean;
}

export interface WarmReminderRule {
  id: string;
  enabled: boolean;
  minutes: number;
  message: string;
}

export interface Preferences {
  locale: string;
  scale: number;
  sleepAfterSeconds: number;
  sleepUnit: string;
  companionChatterEnabled: boolean;
  reminderSoundEnabled: boolean;
  launchAtLogin: boolean;
  uiTheme: string;
  warmReminderRules: WarmReminderRule[];
  activePetId: string;
  windowX: number;
  windowY: number;
  searchEngine: string;
  customSearchUrl: string;
  searchOpenMethod: string;
  searchOpenApp: string;
  screenshotShortcut: string;
  tasks: PetTask[];
  customizationUrl: string;
  petDisplayNames: Record<string, string>;
  devPetRegionOverlay: boolean;
  petVisible: boolean;
  clickThrough: boolean;
  typingCompanionEnabled: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export interface Rect extends Point {
  width: number;
  height: number;
}

/** Where the pet menu and bubble open, relative to the pet. */
export type PetMenuAnchor = Record<string, unknown>;

/** The package of the selected pet as the pet page knows it. */
export interface PetPackage {
  petId: string;
  selectionRevision: number;
  [member: string]: unknown;
}

export interface HideSeekEnterArgs {
  sessionId: string | number;
  petId: string;
  selectionRevision: number;
}

export interface HideSeekEnterReply {
  viewport: Rect;
  original: Rect;
}

export interface StartupEntrancePlan {
  startX: number;
  startY: number;
  endX: number;
  endY: number;
  fromLeft: boolean;
}

export interface InstalledPet {
  petId: string;
  name: string;
  bundled: boolean;
  thumbnail: string;
  createdAtMs: number;
  assetsBaseUrl: string | null;
  species: string;
  [member: string]: unknown;
}

export interface CurrentPetReply {
  petId: string;
  selectionRevision: number;
  package: PetPackage | null;
}

export interface AccountState {
  status: string;
  [member: string]: unknown;
}

export interface AppUpdateState {
  status: string;
  currentVersion: string;
  version: string | null;
  releaseNotes: string | null;
  publishedAt: string | null;
  totalBytes: number | null;
  downloadedBytes: number;
  error: string | null;
  updateRequired: boolean;
  minimumSupportedVersion: string | null;
}

export interface TeachPoolSnapshot {
  active: unknown[];
  waiting: unknown[];
  concurrencyLimit: number;
}

export interface TeachQueueSnapshot {
  generation: TeachPoolSnapshot;
  processing: TeachPoolSnapshot;
  pipelineWorkerBusy: boolean;
}

export interface CatalogActionsReply {
  petId: string;
  accountGeneration: number;
  actions: unknown[];
  fetchedAtMs: number;
  [member: string]: unknown;
}

export interface PetLibrarySnapshot {
  ready: boolean;
  pets: unknown[];
  sessionStatus: string;
  petListOk: boolean;
  petListError: string | null;
  creditsPrefetched: boolean;
  networkTasks: unknown[];
  [member: string]: unknown;
}

export interface ControlPanelNavigation {
  sequence: number;
  tab: string;
  clipKey: string | null;
  clipNonce: number | null;
}

export interface PetActionKey {
  petId: string;
  clipKey: string;
}
