// Shapes shared by several parts of the pages: the preferences, geometry, and the selected pet's
// package and library as the back end sends them. A shape only one feature reads lives in its api/.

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
