// The actions tab's states as browser-mock fixtures: what each command answers for a pet with
// no, nine or ten basics installed, a private catalog, teaching in its phases, payment, sign-in
// and ownership, and bad input. `mockFixture` turns a state into `window.__TOVALIN_MOCK_FIXTURE__`.
import { defaultPreferences } from "../src/stores/preferences/defaults";
import { BASIC_ACTION_KEYS } from "../src/features/control-panel/utils/petItems";
import { localClip } from "./petHarness";

export const PET_ID = "pet-1";
export const USER = { id: "u1", name: "Ann", email: "ann@example.com" };

export const BASICS = BASIC_ACTION_KEYS;

/** Fixture frames per key (other basics borrow sit_idle's; hide_seek has nine, hide_seek_8 eight). */
const FRAME_DIRS: Record<string, [string, number]> = {
  sit_idle: ["sit_idle", 4],
  lick_paw: ["lick_paw", 3],
  sleep_loop: ["sleep_loop", 2],
  typing: ["typing", 3],
  hide_seek: ["hide_seek", 9],
};

export function clipOf(clipKey: string, dir?: [string, number]) {
  const [folder, count] = dir ?? FRAME_DIRS[clipKey] ?? ["sit_idle", 4];
  return localClip(clipKey, folder, count);
}

export const clipsOf = (keys: readonly string[]) => keys.map((k) => clipOf(k));

export interface TabState {
  /** The pet's list entry (null: none listed). */
  entry: Record<string, unknown> | null;
  installed: boolean;
  clips: unknown;
  states: unknown;
  signedIn: boolean;
  catalog?: unknown;
  balance?: number;
  activePetId?: string;
  /** The account state (default: signed in as USER, or signed out). */
  account?: Record<string, unknown>;
  sources?: unknown;
  /** The service's action board and the teach queue, answered only when given. */
  board?: unknown;
  queue?: unknown;
  extra?: Record<string, { value: unknown } | { error: unknown }>;
}

export const publicEntry = (over: Record<string, unknown> = {}) => ({
  id: PET_ID,
  name: "Mochi",
  species: "cat",
  isPrivate: false,
  publicPack: "free",
  createdAtMs: 5,
  ...over,
});

export const privateEntry = (over: Record<string, unknown> = {}) =>
  publicEntry({
    isPrivate: true,
    publicPack: null,
    poses: [{ poseKey: "sit_straight" }, { poseKey: "sleep" }],
    ...over,
  });

export const installedPet = () => ({
  petId: PET_ID,
  name: "Mochi",
  species: "cat",
  bundled: false,
  thumbnail: "",
  createdAtMs: 5,
  assetsBaseUrl: null,
});

export const actionState = (actionKey: string, phase: string, extra: Record<string, unknown> = {}) => ({
  petId: PET_ID,
  actionKey,
  phase,
  attemptId: null,
  taskId: null,
  rawUrl: null,
  playablePath: null,
  phaseStartedAtMs: Date.now(),
  percent: null,
  error: null,
  paymentRequired: null,
  pipeline: [],
  ...extra,
});

export function mockFixture(s: TabState): Record<string, { value: unknown } | { error: unknown }> {
  const pets = s.entry ? [s.entry] : [];
  return {
    get_preferences: { value: { ...defaultPreferences, locale: "en", activePetId: s.activePetId ?? PET_ID } },
    get_pet_library_snapshot: {
      value: {
        ready: true,
        pets,
        sessionStatus: s.signedIn ? "signedIn" : "signedOut",
        petListOk: pets.length > 0,
        petListError: null,
        creditsPrefetched: false,
        networkTasks: [],
      },
    },
    refresh_pet_library: { value: pets },
    list_installed_pets: { value: s.installed ? [installedPet()] : [] },
    list_local_action_clips: { value: s.clips },
    list_local_action_sources: { value: s.sources ?? [] },
    list_action_states: { value: s.states },
    get_account_state: {
      value: s.account ?? (s.signedIn ? { status: "signedIn", user: USER } : { status: "signedOut" }),
    },
    get_account_credits: {
      value: s.balance === undefined ? { uiVisible: false } : { balance: s.balance, uiVisible: true },
    },
    fetch_catalog_actions: { value: s.catalog ?? { petId: PET_ID, accountGeneration: 1, actions: [], fetchedAtMs: 1 } },
    read_catalog_actions_cache: { value: null },
    save_adoption_basics_batch: { value: null },
    get_adoption_basics_batch: { value: null },
    ...(s.board === undefined ? {} : { pet_action_board: { value: s.board } }),
    ...(s.queue === undefined ? {} : { get_teach_queue_snapshot: { value: s.queue } }),
    ...s.extra,
  };
}

export const ADMIN = { ...USER, role: "admin" };
export const signedInAs = (user: Record<string, unknown>) => ({ status: "signedIn", user });

export const boardRow = (clipKey: string, status: string, over: Record<string, unknown> = {}) => ({
  clipKey,
  status,
  canRegenerate: true,
  canDelete: false,
  mp4Url: null,
  mp4FileName: null,
  webmUrl: null,
  webmFileName: null,
  rawUrl: null,
  rawFileName: null,
  ...over,
});

export const queueItem = (actionKey: string, phase: string, petId = PET_ID) => ({
  petId,
  actionKey,
  phase,
  attemptId: `a-${actionKey}`,
});

export const queueOf = (over: { generation?: unknown; processing?: unknown; pipelineWorkerBusy?: boolean } = {}) => ({
  generation: { active: [], waiting: [], concurrencyLimit: 8 },
  processing: { active: [], waiting: [], concurrencyLimit: 1 },
  pipelineWorkerBusy: false,
  ...over,
});

export const MOON_WALK = { key: "moon_walk", credits: 4, labels: { en: "Moon walk", zh: "月球漫步" }, generation: {} };
export const catalogOf = (petId: string, actions: unknown[]) => ({
  petId,
  accountGeneration: 1,
  actions,
  fetchedAtMs: 1,
});

export const basicsBatch = () => ({
  batchId: "b1",
  petId: PET_ID,
  clipKeys: [...BASICS],
  currentClipKey: null,
  itemResults: Object.fromEntries(BASICS.map((k) => [k, "pending"])),
  status: "active",
  createdAtMs: 1,
});
