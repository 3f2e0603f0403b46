// The chosen pet's desktop settings: shown on the desktop, size, click-through, typing along,
// the sleep time and opening at startup. Each control shows its own failure.
import { focusWindow, hasShell } from "@/lib/bridge";
import { t } from "@/lib/i18n";
import { windowsApi } from "@/lib/windows";
import { useStore } from "zustand";
import { isBasicClipKey, normalizeClipKey } from "@/lib/clipKeys";
import { libraryStore } from "@/stores/library/store";
import { usePreferences } from "@/stores/preferences/store";
import {
  Card,
  DraftTextInput,
  ErrorLine,
  Field,
  Toggle,
  useFailure,
} from "@/features/control-panel/components/controls";
import { updatePreferences } from "@/features/control-panel/stores/frame";
import { sleepMinutesText, sleepSecondsOf } from "@/features/control-panel/pets/utils/pets";

export const SLEEP_DRAFT_KEY = "preferences:sleep-input";

async function setVisible(visible: boolean): Promise<void> {
  try {
    await windowsApi.setPetVisible(visible);
  } catch (err) {
    console.error("[tovalin] showing or hiding the pet failed", err);
    throw err;
  }
  if (hasShell()) await focusWindow().catch(() => undefined);
}

/**
 * Whether the chosen pet cannot be on the desktop for want of any basic clip (all missing, or
 * left out of the listing as damaged): the pet page rests the pet on its sitting clip, or on
 * another basic clip when that one is gone, and shows nothing without one.
 */
function useNoUsableClip(petId: string): boolean {
  return useStore(libraryStore, (s) => {
    const clips = s.clipsByPet[petId];
    if (petId === "" || !s.clipsReadyByPet[petId] || !clips) return false;
    return !clips.some((c) => isBasicClipKey(normalizeClipKey(c.clipKey)));
  });
}

export function PetSettingsCard() {
  const prefs = usePreferences((s) => s.prefs);
  const noClip = useNoUsableClip(prefs.activePetId);
  const [runVisible, visibleError] = useFailure();
  const [runScale, scaleError] = useFailure();
  const [runClick, clickError] = useFailure();
  const [runTyping, typingError] = useFailure();
  const [runSleep, sleepError] = useFailure();
  const [runLaunch, launchError] = useFailure();
  return (
    <Card className="control-panel-pet-settings">
      <Field label={t("settings_pets_visibility")}>
        <Toggle
          checked={prefs.petVisible && !noClip}
          label={t("settings_pets_visibility")}
          disabled={noClip}
          onChange={(v) => runVisible(() => setVisible(v))}
        />
        {noClip && <p className="control-panel-hint">{t("settings_pets_visibility_no_usable_clip")}</p>}
        <ErrorLine text={visibleError} />
      </Field>
      <Field label={t("menu_scale")}>
        <input
          type="range"
          min={0.5}
          max={1.5}
          step={0.02}
          aria-label={t("scale_slider_aria")}
          value={prefs.scale}
          onChange={(e) => {
            const scale = Number(e.target.value);
            runScale(() => updatePreferences({ scale }));
          }}
        />
        <span className="control-panel-hint">{`${Math.round(prefs.scale * 100)}%`}</span>
        <ErrorLine text={scaleError} />
      </Field>
      <Field label={t("general_click_through_label")}>
        <Toggle
          checked={prefs.clickThrough}
          label={t("general_click_through_label")}
          title={t("general_click_through_toggle")}
          onChange={(v) => runClick(() => updatePreferences({ clickThrough: v }))}
        />
        <ErrorLine text={clickError} />
      </Field>
      <Field label={t("general_typing_companion_label")}>
        <Toggle
          checked={prefs.typingCompanionEnabled}
          label={t("general_typing_companion_label")}
          title={t("general_typing_companion_toggle")}
          onChange={(v) => runTyping(() => updatePreferences({ typingCompanionEnabled: v }))}
        />
        <ErrorLine text={typingError} />
      </Field>
      <Field label={t("general_sleep_label")}>
        <DraftTextInput
          inputMode="decimal"
          label={t("general_sleep_aria")}
          draftKey={SLEEP_DRAFT_KEY}
          value={sleepMinutesText(prefs.sleepAfterSeconds)}
          onCommit={(text) => {
            const seconds = sleepSecondsOf(text);
            if (seconds === null) return;
            runSleep(() => updatePreferences({ sleepAfterSeconds: seconds, sleepUnit: "minutes" }));
          }}
        />
        <ErrorLine text={sleepError} />
      </Field>
      <Field label={t("general_launch_at_login")}>
        <Toggle
          checked={prefs.launchAtLogin}
          label={t("general_launch_at_login")}
          title={t("general_launch_toggle")}
          onChange={(v) => runLaunch(() => updatePreferences({ launchAtLogin: v }))}
        />
        <ErrorLine text={launchError} />
      </Field>
    </Card>
  );
}
