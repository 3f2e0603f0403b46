// The preferences' commands: read, patch, the list fields written whole, and the pet selection,
// which the store orders with its writes.
import { bridge, needsShell, registerMockReplies, type Bridge } from "@/lib/bridge";
import type { CurrentPetReply, PetTask, Preferences, WarmReminderRule } from "@/types";
import { defaultPreferences } from "./defaults";

export function createPreferencesApi({ call }: Bridge = bridge) {
  return {
    getPreferences: () => call<Preferences>("get_preferences"),
    patchPreferences: (patch: Partial<Preferences>) => call<void>("patch_preferences", { patch }),
    replaceTasks: (tasks: PetTask[]) => call<void>("replace_tasks", { tasks }),
    replaceReminderRules: (rules: WarmReminderRule[]) => call<void>("replace_reminder_rules", { rules }),
    setLaunchAtLogin: (enabled: boolean) => call<void>("set_launch_at_login", { enabled }),
    selectPet: (petId: string) => call<unknown>("select_pet", { petId }),
    refreshCurrentPet: () => call<CurrentPetReply>("refresh_current_pet"),
  };
}

export type PreferencesApi = ReturnType<typeof createPreferencesApi>;
export const preferencesApi = createPreferencesApi();

registerMockReplies({
  get_preferences: () => structuredClone(defaultPreferences),
  select_pet: needsShell("Selecting a pet"),
  refresh_current_pet: () => ({ petId: "", selectionRevision: 0, package: null }),
});
