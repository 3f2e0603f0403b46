// The Settings tab: the account card, the interface language, web search, the screenshot
// shortcut and the update check.
import { useEffect, useRef, useState } from "react";
import { t } from "@/lib/i18n";
import { LOCALES, browserLanguages, resolveLocale } from "@/lib/locale";
import { usePreferences } from "@/stores/preferences/store";
import { updateStore, useUpdateState } from "@/stores/updates/store";
import { updatePreferences } from "@/features/control-panel/stores/frame";
import { AccountCard } from "./AccountCard";
import { Card, DraftTextInput, ErrorLine, Field, Section, Select, useFailure } from "./controls";
import { ShortcutRecorder } from "./ShortcutRecorder";

const ENGINES = [
  ["baidu", "Baidu"],
  ["bing", "Bing"],
  ["google", "Google"],
  ["duckduckgo", "DuckDuckGo"],
  ["sogou", "Sogou"],
  ["custom", "Custom"],
] as const;

export const UP_TO_DATE_NOTE_MS = 3_000;

function UpdateCheck() {
  const s = useUpdateState();
  const [upToDate, setUpToDate] = useState(false);
  const [run, error] = useFailure();
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const current = s?.currentVersion || "—";
  let hint = current;
  if (s && s.status === "available" && !s.updateRequired && s.version && s.version.trim() !== "") {
    hint = `${current} (${t("updates_available", { version: s.version })})`;
  } else if (upToDate) {
    hint = `${current} (${t("settings_pets_refresh_up_to_date")})`;
  }
  const checking = s?.status === "checking";
  const check = () =>
    run(async () => {
      setUpToDate(false);
      window.clearTimeout(timer.current);
      const reply = await updateStore.checkUpdate();
      if (reply === null) throw new Error(t("updates_check_failed_generic"));
      if (reply.status === "upToDate") {
        setUpToDate(true);
        timer.current = window.setTimeout(() => setUpToDate(false), UP_TO_DATE_NOTE_MS);
      }
    });
  const stateError = s && s.status === "error" && s.error !== null && !s.updateRequired && !s.version ? s.error : null;
  return (
    <Section title={t("updates_title")}>
      <Card>
        <Field label={t("updates_current_version")} hint={hint}>
          <button type="button" className="control-panel-soft-btn" disabled={checking} onClick={check}>
            <span className={checking ? "is-spinning" : undefined} aria-hidden="true">
              ↻
            </span>{" "}
            {checking ? t("updates_checking") : t("updates_check")}
          </button>
        </Field>
        {s?.updateRequired && <p className="control-panel-hint">{t("updates_required_notice")}</p>}
        {stateError !== null && (
          <p className="control-panel-error">
            {stateError.trim() === "" ? t("updates_check_failed_generic") : stateError}
          </p>
        )}
        <ErrorLine text={error} />
      </Card>
    </Section>
  );
}

export function GeneralTab() {
  const prefs = usePreferences((s) => s.prefs);
  const [runLocale, localeError] = useFailure();
  const [runEngine, engineError] = useFailure();
  const [runUrl, urlError] = useFailure();
  const [runShortcut, shortcutError] = useFailure();
  const locale = resolveLocale(prefs.locale, browserLanguages());
  return (
    <>
      <AccountCard />
      <Section title={t("settings_section_preferences")}>
        <Card>
          <Field label={t("app_language")}>
            <Select
              value={locale}
              label={t("app_language")}
              options={LOCALES.map((l) => [l.code, l.name] as const)}
              onChange={(code) => runLocale(() => updatePreferences({ locale: code }))}
            />
            <ErrorLine text={localeError} />
          </Field>
        </Card>
      </Section>
      <Section title={t("settings_section_search")}>
        <Card>
          <Field label={t("general_search_engine")}>
            <Select
              value={prefs.searchEngine}
              label={t("general_search_engine")}
              title={t("general_search_engine_title")}
              options={ENGINES}
              onChange={(engine) => runEngine(() => updatePreferences({ searchEngine: engine }))}
            />
            <ErrorLine text={engineError} />
          </Field>
          {prefs.searchEngine === "custom" && (
            <div className="control-panel-field">
              <DraftTextInput
                className="control-panel-wide-input"
                inputMode="url"
                label={t("general_custom_search_url")}
                placeholder={t("general_custom_search_placeholder")}
                draftKey="general:custom-search-url"
                value={prefs.customSearchUrl}
                onCommit={(text) => runUrl(() => updatePreferences({ customSearchUrl: text.trim() }))}
              />
              <ErrorLine text={urlError} />
            </div>
          )}
        </Card>
      </Section>
      <Section title={t("settings_section_shortcuts")}>
        <Card>
          <Field label={t("general_screenshot_shortcut")}>
            <ShortcutRecorder
              value={prefs.screenshotShortcut}
              onRecorded={(acc) => runShortcut(() => updatePreferences({ screenshotShortcut: acc }))}
            />
            <ErrorLine text={shortcutError} />
          </Field>
        </Card>
      </Section>
      <UpdateCheck />
    </>
  );
}
