// The pet library's header actions, as on the pets and actions tabs: the refresh feedback, Make
// My Own and Refresh.
import { WEB_ORIGIN } from "@/config";
import { t } from "@/lib/i18n";
import { windowsApi } from "@/lib/windows";
import { useControlPanelPets } from "./PetsProvider";

export const MAKE_OWN_URL = `${WEB_ORIGIN}/tools/desktop-brindlecraft?source=app`;

export function RefreshFeedbackChip() {
  const { refreshFeedback } = useControlPanelPets();
  if (refreshFeedback === null) return null;
  const key =
    refreshFeedback === "updated"
      ? "settings_pets_refresh_updated"
      : refreshFeedback === "partial"
        ? "settings_pets_refresh_partial"
        : "settings_pets_refresh_up_to_date";
  return (
    <span className={`control-panel-refresh-feedback is-${refreshFeedback}`} role="status">
      {t(key)}
    </span>
  );
}

/** The header's actions, as on the pets and actions tabs: feedback, Make My Own and Refresh. */
export function LibraryActions() {
  const pets = useControlPanelPets();
  const busy = pets.loading || pets.refreshing;
  return (
    <div className="control-panel-section-actions">
      <RefreshFeedbackChip />
      <button
        type="button"
        className="control-panel-section-action"
        onClick={() => windowsApi.openUrl(MAKE_OWN_URL).catch((err: unknown) => console.error(err))}
      >
        {t("settings_pets_bring_own_action")}
      </button>
      <button
        type="button"
        className={`control-panel-section-action${busy ? " is-busy" : ""}`}
        disabled={busy}
        onClick={() => {
          pets.clearRefreshFeedback();
          void pets.refresh();
        }}
      >
        <span className={busy ? "is-spinning" : undefined} aria-hidden="true">
          ↻
        </span>{" "}
        {t("settings_pets_refresh")}
      </button>
    </div>
  );
}
