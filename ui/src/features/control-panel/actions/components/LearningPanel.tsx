// The learning progress panel: the pet's basics being taught, one row per required key with its
// step, or the action's own view (progress with its percent, waiting, failed) while it is not done.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { t } from "@/lib/i18n";
import { browserClock, browserScheduler } from "@/lib/time";
import { actionStateKey, actionStateStore } from "@/stores/library/store";
import type { LearningRecord, LearningStep } from "@/features/control-panel/utils/adoption";
import { BASIC_ACTION_KEYS } from "@/features/control-panel/utils/petItems";
import { actionLabel, actionView } from "@/features/control-panel/actions/utils/actions";

const STEP_TEXT: Record<LearningStep, string> = {
  done: "settings_actions_status_local_ready",
  learning: "settings_actions_status_generating",
  practicing: "settings_actions_status_saving",
  waiting: "settings_pets_adopt_step_waiting",
};

function StepIcon({ step }: { step: LearningStep }) {
  if (step === "done") return <span aria-hidden="true">✓</span>;
  if (step === "learning" || step === "practicing")
    return <span className="control-panel-spinner" aria-hidden="true" />;
  return <span aria-hidden="true">•</span>;
}

export function LearningPanel({
  petId,
  name,
  record,
  live,
}: {
  petId: string;
  name: string;
  record: LearningRecord;
  /** The tab is on show: only then does a generating key redraw every second. */
  live: boolean;
}) {
  const states = useStore(actionStateStore, (s) => s.byKey);
  const keys = record.phase === "running" ? record.queueClipKeys : [...BASIC_ACTION_KEYS];
  const stepOf = (key: string): LearningStep => record.steps.find((s) => s.clipKey === key)?.step ?? "waiting";
  const generating = keys.some((k) => states[actionStateKey(petId, k)]?.phase === "generating");
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!generating || !live) return;
    const id = browserScheduler.setInterval(() => redraw((n) => n + 1), 1_000);
    return () => browserScheduler.clearInterval(id);
  }, [generating, live]);
  const now = browserClock.wall();
  return (
    <div className="control-panel-learning" data-learning={petId}>
      <p className="control-panel-learning-title">
        {t("settings_pets_adopt_learning", { name, done: record.done, total: record.total })}
      </p>
      <ul className="control-panel-learning-list">
        {keys.map((key) => {
          const step = stepOf(key);
          const view = actionView(states[actionStateKey(petId, key)], now, false);
          let text = t(STEP_TEXT[step]);
          if (step !== "done" && view.kind === "progress") text = `${view.label} ${view.percent ?? 0}%`;
          else if (step !== "done" && (view.kind === "waiting" || view.kind === "failed")) text = view.label;
          return (
            <li key={key} data-step={step} data-key={key}>
              <StepIcon step={step} />
              <span className="control-panel-learning-name">{actionLabel(key, undefined)}</span>
              <span className="control-panel-learning-status">{text}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
