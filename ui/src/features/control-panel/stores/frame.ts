// What the frame offers its tabs: the preferences update function and tab selection.
import { holdLocaleReload } from "@/lib/locale";
import { actionsTrace } from "@/lib/trace";
import { preferencesStore, type PreferencesStoreApi } from "@/stores/preferences/store";
import type { Preferences } from "@/types";
import { tabRoute, type Tab } from "@/features/control-panel/utils/routes";

/**
 * Merges `partial` into the latest preferences and saves it. A failure is logged and rethrown,
 * so the control that asked shows it (the store has read the stored value back by then). A
 * language change reloads the page only after its write has settled.
 */
export async function updatePreferences(
  partial: Partial<Preferences>,
  store: PreferencesStoreApi = preferencesStore,
): Promise<void> {
  const current = store.getState().prefs;
  const release = partial.locale !== undefined && partial.locale !== current.locale ? holdLocaleReload() : null;
  try {
    await store.getState().save({ ...current, ...partial });
  } catch (err) {
    console.error("[tovalin] saving preferences failed", err);
    throw err;
  } finally {
    release?.();
  }
}

export function selectTab(tab: Tab): void {
  if (tab === "actions") {
    actionsTrace("setControlPanelTab(actions)", { activePetId: preferencesStore.getState().prefs.activePetId });
  }
  if (window.location.hash !== tabRoute(tab)) window.location.hash = tabRoute(tab);
}
