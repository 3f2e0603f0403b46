// Shown in place of the list editors while the preferences are only the defaults used because
// the start-up could not read them: editing would store defaults over the user's lists.
import { useState } from "react";
import { errorText } from "@/lib/errorText";
import { preferencesStore, usePreferences } from "@/stores/preferences/store";
import { useStartupBoard } from "@/features/control-panel/stores/startup";
import { Card } from "./controls";

export const PREFERENCES_UNREADABLE = "Your settings could not be read.";

export function usePreferencesUnavailable(): string | null {
  const error = useStartupBoard((s) => s.preferencesError);
  const readOk = usePreferences((s) => s.readOk);
  return error !== null && !readOk ? error : null;
}

export function PreferencesUnavailable({ error }: { error: string }) {
  const [retryError, setRetryError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const retry = () => {
    setBusy(true);
    preferencesStore
      .getState()
      .load()
      .then(
        () => setRetryError(null),
        (err: unknown) => setRetryError(errorText(err, PREFERENCES_UNREADABLE)),
      )
      .finally(() => setBusy(false));
  };
  return (
    <Card className="control-panel-preferences-unavailable">
      <p className="control-panel-error" role="alert">
        {PREFERENCES_UNREADABLE} {retryError ?? error}
      </p>
      <button type="button" className="control-panel-soft-btn" disabled={busy} onClick={retry}>
        Retry
      </button>
    </Card>
  );
}
