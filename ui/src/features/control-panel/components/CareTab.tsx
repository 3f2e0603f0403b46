// The care tab: the warm reminder rules and the reminder chime.
import { browserLanguages, resolveLocale } from "@/lib/locale";
import { t } from "@/lib/i18n";
import { defaultReminderRules } from "@/stores/preferences/reminders";
import { usePreferences } from "@/stores/preferences/store";
import type { WarmReminderRule } from "@/types";
import { updatePreferences } from "@/features/control-panel/stores/frame";
import {
  MAX_RULES,
  MIN_RULES_FOR_DELETE,
  newRule,
  parseInterval,
  shownRules,
} from "@/features/control-panel/utils/care";
import { Card, DraftTextInput, ErrorLine, FeatureHelp, Field, Section, Toggle, useFailure } from "./controls";
import { PreferencesUnavailable, usePreferencesUnavailable } from "./PreferencesUnavailable";

function RuleRow(props: {
  rule: WarmReminderRule;
  canDelete: boolean;
  edit(change: Partial<WarmReminderRule> | null): void;
}) {
  const { rule } = props;
  return (
    <div className="control-panel-reminder-row" data-rule={rule.id}>
      <input
        type="checkbox"
        checked={rule.enabled}
        aria-label={t("care_reminder_enable")}
        title={t("care_reminder_enable")}
        onChange={(e) => props.edit({ enabled: e.target.checked })}
      />
      <DraftTextInput
        className="control-panel-wide-input"
        label={t("care_reminder_content")}
        draftKey={`reminder:${rule.id}:message`}
        value={rule.message}
        onCommit={(message) => props.edit({ message })}
      />
      <DraftTextInput
        label={t("care_interval_minutes")}
        inputMode="numeric"
        draftKey={`reminder:${rule.id}:minutes`}
        value={String(rule.minutes)}
        onCommit={(text) => {
          const minutes = parseInterval(text);
          if (minutes !== null) props.edit({ minutes });
        }}
      />
      <span className="control-panel-hint">{t("care_minutes_unit")}</span>
      {props.canDelete && (
        <button
          type="button"
          className="control-panel-soft-btn"
          aria-label={t("care_delete_reminder")}
          title={t("care_delete_reminder")}
          onClick={() => props.edit(null)}
        >
          ✕
        </button>
      )}
    </div>
  );
}

export function CareTab() {
  const stored = usePreferences((s) => s.prefs.warmReminderRules);
  const locale = usePreferences((s) => resolveLocale(s.prefs.locale, browserLanguages()));
  const sound = usePreferences((s) => s.prefs.reminderSoundEnabled);
  const unavailable = usePreferencesUnavailable();
  const [runRules, rulesError] = useFailure();
  const [runSound, soundError] = useFailure();
  const rules = shownRules(stored, locale);
  const save = (next: WarmReminderRule[]) => runRules(() => updatePreferences({ warmReminderRules: next }));
  const atLimit = rules.length >= MAX_RULES;

  return (
    <Section title={t("settings_tab_care")}>
      <Card>
        <div className="control-panel-label">
          {t("care_reminders_label")} <FeatureHelp text={t("care_reminders_hint")} />
        </div>
        {unavailable !== null ? (
          <PreferencesUnavailable error={unavailable} />
        ) : (
          <>
            {rules.map((rule) => (
              <RuleRow
                key={rule.id}
                rule={rule}
                canDelete={rules.length >= MIN_RULES_FOR_DELETE}
                edit={(change) =>
                  save(
                    change === null
                      ? rules.filter((r) => r.id !== rule.id)
                      : rules.map((r) => (r.id === rule.id ? { ...r, ...change } : r)),
                  )
                }
              />
            ))}
            <div className="control-panel-reminder-actions">
              <button
                type="button"
                className="control-panel-soft-btn"
                disabled={atLimit}
                title={t("care_max_reminders_title")}
                onClick={() => save([...rules, newRule(Date.now())])}
              >
                {atLimit ? t("care_at_limit") : t("care_add_reminder")}
              </button>
              <button
                type="button"
                className="control-panel-soft-btn"
                title={t("care_reset_defaults_title")}
                onClick={() => save(defaultReminderRules(locale))}
              >
                {t("care_reset_defaults")}
              </button>
            </div>
            <ErrorLine text={rulesError} />
          </>
        )}
      </Card>
      <Card>
        <Field
          label={
            <>
              {t("care_sound_label")} <FeatureHelp text={t("care_sound_hint")} />
            </>
          }
        >
          <Toggle
            checked={sound}
            label={t("care_sound_label")}
            title={t("care_sound_toggle")}
            onChange={(v) => runSound(() => updatePreferences({ reminderSoundEnabled: v }))}
          />
          <ErrorLine text={soundError} />
        </Field>
      </Card>
    </Section>
  );
}
