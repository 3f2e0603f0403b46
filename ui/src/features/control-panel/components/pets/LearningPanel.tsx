// The learning progress panel: the pet's basics being taught, one row per required key with its
// step (or the action's own progress while it is learning).
import { useEffect, useState } from "react";
import { t } from "@/lib/i18n";
import { actionStateKey, actionStateStore } from "@/stores/library/store";
import { useStore } from "zustand";
import type { LearningRecord, LearningStep } from "@/features/control-panel/utils/adoption";
import { BASIC_ACTION_KEYS } from "@/features/control-panel/utils/pets";

const STEP_TEXT: Record<LearningStep, string> = {
  done: "settings_actions_status_local_ready",
  learning: "settings_actions_status_generating",
  practicing: "settings_actions_status_saving",
  waiting: "settings_pets_adopt_step_waiting",
};

/** The action state's own label for a key that is not done, when it says more than the step. */
function stateLabel(phase: string | undefined, percent: unknown): string | null {
  const withPercent = (text: string) =>
    typeof percent === "number" && Number.isFinite(percent) ? `${text} ${Math.round(percent)}%` : text;
  switch (phase) {
    case "starting":
      return t("settings_actions_status_submitting");
    case "queued":
      return t("settings_actions_status_cloud_queued");
    case "generating":
      return withPercent(t("settings_actions_status_generating"));
    case "downloading":
    case "processing":
      return withPercent(t("settings_actions_status_saving"));
    case "user_queued":
      return t("settings_actions_status_waiting_local");
    case "process_queued":
      return t("settings_actions_status_process_queued");
    case "failed":
      return t("settings_actions_status_failed");
    default:
      return null;
  }
}

function StepIcon({ step }: { step: LearningStep }) {
  if (step === "done") return <span aria-hidden="true">✓</span>;
  if (step === "learning" || step === "practicing")
    return <span className="control-panel-spinner" aria-hidden="true" />;
  return <span aria-hidden="true">•</span>;
}

export function LearningPanel({ petId, name, record }: { petId: string; name: string; record: LearningRecord }) {
  const states = useStore(actionStateStore, (s) => s.byKey);
  const keys = record.phase === "running" ? record.queueClipKeys : [...BASIC_ACTION_KEYS];
  const stepOf = (key: string): LearningStep => record.steps.find((s) => s.clipKey === key)?.step ?? "waiting";
  const generating = keys.some((k) => states[actionStateKey(petId, k)]?.phase === "generating");
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!generating) return;
    const id = window.setInterval(() => redraw((n) => n + 1), 1_000);
    return () => window.clearInterval(id);
  }, [generating]);
  return (
    <div className="control-panel-learning" data-learning={petId}>
      <p className="control-panel-learning-title">
        {t("settings_pets_adopt_learning", { name, done: record.done, total: record.total })}
      </p>
      <ul className="control-panel-learning-list">
        {keys.map((key) => {
          const step = stepOf(key);
          const state = states[actionStateKey(petId, key)];
          const text = (step !== "done" && stateLabel(state?.phase, state?.percent)) || t(STEP_TEXT[step]);
          return (
            <li key={key} data-step={step} data-key={key}>
              <StepIcon step={step} />
              <span className="control-panel-learning-name">
                {t(`menu_action_${key === "sit" ? "sit_idle" : key}`)}
              </span>
              <span className="control-panel-learning-status">{text}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
