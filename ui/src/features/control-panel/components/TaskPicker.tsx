// The date and time picker of a task reminder.
import { useState } from "react";
import { t } from "@/lib/i18n";
import { longDateTimeText, monthGrid } from "@/features/control-panel/utils/tasks";

const WEEKDAYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];
const two = (n: number) => String(n).padStart(2, "0");

export function TaskPicker(props: {
  initial: number;
  languageTag: string;
  onConfirm(ms: number): void;
  onCancel(): void;
}) {
  const [selected, setSelected] = useState(() => new Date(props.initial));
  const [shown, setShown] = useState(() => ({ year: selected.getFullYear(), month: selected.getMonth() }));
  const monthLabel = new Date(shown.year, shown.month, 1).toLocaleDateString(props.languageTag, {
    year: "numeric",
    month: "long",
  });
  const moveMonth = (delta: number) =>
    setShown(({ year, month }) => {
      const d = new Date(year, month + delta, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });
  const update = (change: (d: Date) => void) =>
    setSelected((prev) => {
      const d = new Date(prev);
      change(d);
      return d;
    });
  const inShownMonth = selected.getFullYear() === shown.year && selected.getMonth() === shown.month;
  return (
    <div
      className="control-panel-task-picker"
      role="dialog"
      aria-label={t("task_picker_title")}
      title={t("task_picker_title")}
    >
      <div className="control-panel-task-picker-month">
        <button type="button" aria-label={t("task_picker_month_prev")} onClick={() => moveMonth(-1)}>
          ‹
        </button>
        <span>{monthLabel}</span>
        <button type="button" aria-label={t("task_picker_month_next")} onClick={() => moveMonth(1)}>
          ›
        </button>
      </div>
      <div className="control-panel-task-picker-grid">
        {WEEKDAYS.map((d) => (
          <span key={d} className="control-panel-task-picker-weekday">
            {t(`task_picker_weekday_${d}`)}
          </span>
        ))}
        {monthGrid(shown.year, shown.month).map((day, i) =>
          day === null ? (
            <span key={`e${i}`} />
          ) : (
            <button
              key={day}
              type="button"
              className={inShownMonth && selected.getDate() === day ? "is-active" : undefined}
              onClick={() =>
                update((d) => {
                  d.setFullYear(shown.year, shown.month, day);
                })
              }
            >
              {day}
            </button>
          ),
        )}
      </div>
      <div className="control-panel-task-picker-time">
        <select
          className="control-panel-select"
          aria-label={t("task_picker_hour")}
          value={selected.getHours()}
          onChange={(e) => update((d) => d.setHours(Number(e.target.value)))}
        >
          {Array.from({ length: 24 }, (_, h) => (
            <option key={h} value={h}>
              {two(h)}
            </option>
          ))}
        </select>
        <span>{t("task_picker_time_hour_suffix")}</span>
        <select
          className="control-panel-select"
          aria-label={t("task_picker_minute")}
          value={selected.getMinutes()}
          onChange={(e) => update((d) => d.setMinutes(Number(e.target.value)))}
        >
          {Array.from({ length: 60 }, (_, m) => (
            <option key={m} value={m}>
              {two(m)}
            </option>
          ))}
        </select>
        <span>{t("task_picker_time_min_suffix")}</span>
      </div>
      <p className="control-panel-hint">
        {t("task_picker_selected", { datetime: longDateTimeText(selected.getTime(), props.languageTag) })}
      </p>
      <div className="control-panel-task-picker-actions">
        <button type="button" className="control-panel-soft-btn" onClick={props.onCancel}>
          {t("task_picker_cancel")}
        </button>
        <button
          type="button"
          className="control-panel-primary-btn"
          onClick={() => {
            const d = new Date(selected);
            d.setSeconds(0, 0);
            props.onConfirm(d.getTime());
          }}
        >
          {t("task_picker_confirm")}
        </button>
      </div>
    </div>
  );
}
