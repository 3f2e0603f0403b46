// Application updates: check, state, download and install, and the development simulation.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";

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

export function createUpdatesApi({ call, listen }: Bridge = bridge) {
  return {
    checkAppUpdate: () => call<AppUpdateState>("check_app_update"),
    checkAppUpdateBackground: () => call<AppUpdateState>("check_app_update_background"),
    getAppUpdateState: () => call<AppUpdateState>("get_app_update_state"),
    runAppUpdate: () => call<AppUpdateState>("run_app_update"),
    exitAppForUpdate: () => call<void>("exit_app_for_update"),
    dismissDevUpdateSimulation: () => call<AppUpdateState>("dismiss_dev_update_simulation"),
    onAppUpdateState: (h: (state: AppUpdateState) => void) => listen("app-update-state", h),
  };
}

export type UpdatesApi = ReturnType<typeof createUpdatesApi>;
export const updatesApi = createUpdatesApi();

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

registerMockReplies({
  check_app_update: () => idleUpdateState("upToDate"),
  check_app_update_background: () => idleUpdateState("idle"),
  get_app_update_state: () => idleUpdateState("idle"),
  run_app_update: () => idleUpdateState("idle"),
  dismiss_dev_update_simulation: () => idleUpdateState("idle"),
});
