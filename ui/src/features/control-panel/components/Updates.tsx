// The update button in the header and the forced-update overlay.
import { useEffect } from "react";
import { t } from "@/lib/i18n";
import { createUpdatesApi } from "@/stores/updates/api";
import { BUSY_UPDATE_STATUSES, updateStore, useUpdateState } from "@/stores/updates/store";
import type { AppUpdateState } from "@/stores/updates/api";
import { ErrorLine, useFailure } from "./controls";

const updates = createUpdatesApi();
const blank = (v: string | null | undefined) => !v || v.trim() === "";
const isBusy = (s: AppUpdateState) => BUSY_UPDATE_STATUSES.includes(s.status);

/** Whether the header shows the update button for a state. */
export function headerButtonShown(s: AppUpdateState | null): boolean {
  if (!s || s.updateRequired) return false;
  if (s.status === "available") return true;
  if (s.status === "error") return !!s.version;
  return isBusy(s) && !blank(s.version);
}

function tooltip(s: AppUpdateState): string | undefined {
  return !isBusy(s) && !blank(s.version) ? t("updates_upgrade_tooltip", { version: s.version ?? "" }) : undefined;
}

/** Runs the update; a run that neither starts nor reads the state back is a failure to show. */
async function runUpdate(): Promise<void> {
  const reply = await updateStore.runUpdate();
  if (reply === null) throw new Error("Could not start the update. Try again.");
}

function Spinner() {
  return <span className="control-panel-spinner is-spinning" aria-hidden="true" />;
}

export function UpdateButton() {
  const s = useUpdateState();
  const [run, error] = useFailure();
  if (!s || !headerButtonShown(s)) return null;
  const busy = isBusy(s);
  const retry = s.status === "error" && !blank(s.version);
  return (
    <div className="control-panel-header-updates">
      {retry && <ErrorLine text={s.error ?? null} />}
      <ErrorLine text={error} />
      <button
        type="button"
        className="control-panel-header-update-btn control-panel-primary-btn"
        disabled={busy}
        title={tooltip(s)}
        onClick={() => run(runUpdate)}
      >
        {busy && <Spinner />}
        {busy ? t("updates_upgrading") : retry ? t("updates_retry_upgrade") : t("updates_upgrade")}
      </button>
    </div>
  );
}

function progressText(status: string): string {
  if (status === "preparingInstall") return t("updates_preparing_install");
  if (status === "installing") return t("updates_installing");
  if (status === "checking") return t("updates_checking");
  return t("updates_downloading");
}

export function ForcedUpdateOverlay() {
  const s = useUpdateState();
  const [run, error] = useFailure();
  const shown = s?.updateRequired === true;
  useEffect(() => {
    if (!shown) return;
    const swallow = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, [shown]);
  if (!s || !shown) return null;
  const busy = isBusy(s);
  const retry = s.status === "error" && !!s.error;
  return (
    <div className="control-panel-modal-overlay control-panel-forced-update">
      <div className="control-panel-modal" role="dialog" aria-modal="true" aria-labelledby="forced-update-title">
        <h2 id="forced-update-title">{t("forced_update_title")}</h2>
        <p>{t("forced_update_lead")}</p>
        <dl className="control-panel-forced-update-versions">
          <dt>{t("updates_current_version")}</dt>
          <dd>{s.currentVersion || "—"}</dd>
          <dt>{t("forced_update_target_version")}</dt>
          <dd>{s.version || "—"}</dd>
        </dl>
        {busy && (
          <p className="control-panel-hint" aria-live="polite">
            {progressText(s.status)}
          </p>
        )}
        {retry && <ErrorLine text={s.error} />}
        <ErrorLine text={error} />
        <div className="control-panel-modal-actions">
          {busy ? (
            <button type="button" className="control-panel-primary-btn" disabled aria-busy="true">
              <Spinner />
              {t("updates_upgrading")}
            </button>
          ) : (
            <button
              type="button"
              className="control-panel-primary-btn"
              title={tooltip(s)}
              onClick={() => run(runUpdate)}
            >
              {retry ? t("updates_retry_upgrade") : t("updates_upgrade")}
            </button>
          )}
          <button
            type="button"
            className="control-panel-soft-btn"
            onClick={() => run(() => updates.exitAppForUpdate())}
          >
            {t("forced_update_exit_app")}
          </button>
        </div>
      </div>
    </div>
  );
}
