// The general settings' command that is not a preference: clearing every piece of app data.
import { bridge, needsShell, registerMockReplies, type Bridge } from "@/lib/bridge";

export function createSettingsApi({ call }: Bridge = bridge) {
  return {
    clearAllAppData: () => call<void>("clear_all_app_data"),
  };
}

export type SettingsApi = ReturnType<typeof createSettingsApi>;
export const settingsApi = createSettingsApi();

registerMockReplies({ clear_all_app_data: needsShell("Clearing app data") });
