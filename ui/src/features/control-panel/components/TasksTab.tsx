// The tasks tab: the task form (its draft lives in the session record) and the task list.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { t } from "@/lib/i18n";
import { browserLanguages, languageTag, resolveLocale } from "@/lib/locale";
import { usePreferences } from "@/stores/preferences/store";
import type { PetTask } from "@/types";
import { updatePreferences } from "@/features/control-panel/stores/frame";
import { emptyTaskDraft, sessionStore, useSession, type TaskDraft } from "@/features/control-panel/stores/session";
import { nextFullHour, shortDueText, submitDraft, visibleTasks } from "@/features/control-panel/utils/tasks";
import { Card, ErrorLine, Section, useFailure } from "./controls";
import { PreferencesUnavailable, usePreferencesUnavailable } from "./PreferencesUnavailable";
import { TaskPicker } from "./TaskPicker";

const setDraft = (change: Partial<TaskDraft>) =>
  sessionStore.update((s) => ({ taskDraft: { ...s.taskDraft, ...change } }));

export function TasksTab() {
  const tasks = usePreferences((s) => s.prefs.tasks);
  const tag = usePreferences((s) => languageTag(resolveLocale(s.prefs.locale, browserLanguages())));
  const draft = useSession((s) => s.taskDraft);
  const hideDone = useSession((s) => s.hideDone);
  const unavailable = usePreferencesUnavailable();
  const [pickerOpen, setPickerOpen] = useState(false);
  const [run, error] = useFailure();
  const latest = useRef<{ tasks: PetTask[]; editingId: string | null; save: (next: PetTask[]) => void }>({
    tasks,
    editingId: draft.editingId,
    save: () => undefined,
  });
  const actions = useMemo<RowActions>(
    () => ({
      setDone: (id, done) => {
        const { tasks: all, save: store } = latest.current;
        store(all.map((x) => (x.id === id ? { ...x, done } : x)));
      },
      remove: (id) => {
        const { tasks: all, editingId, save: store } = latest.current;
        store(all.filter((x) => x.id !== id));
        if (editingId === id) sessionStore.update(() => ({ taskDraft: emptyTaskDraft() }));
      },
      edit: (task) => {
        sessionStore.update(() => ({
          taskDraft: {
            editingId: task.id,
            title: task.title,
            note: task.note,
            remind: task.enabled,
            dueAtMs: task.dueAtMs,
          },
        }));
        setPickerOpen(false);
      },
    }),
    [],
  );

  // an edit ends when its task disappears (deleted here or elsewhere)
  useEffect(() => {
    if (draft.editingId !== null && !tasks.some((task) => task.id === draft.editingId)) setDraft({ editingId: null });
  }, [tasks, draft.editingId]);

  if (unavailable !== null) {
    return (
      <Section title={t("settings_tab_tasks")}>
        <PreferencesUnavailable error={unavailable} />
      </Section>
    );
  }

  const save = (next: PetTask[]) => run(() => updatePreferences({ tasks: next }));
  // The rows' handlers read the latest list through a ref, so a row is drawn again only when
  // its own task changes: a click on one row of thousands costs that row.
  latest.current = { tasks, editingId: draft.editingId, save };
  const turnRemindOn = () => {
    setDraft({ remind: true, dueAtMs: draft.dueAtMs || nextFullHour(Date.now()) });
    setPickerOpen(true);
  };
  const submit = () => {
    const next = submitDraft(tasks, draft, Date.now());
    if (!next) return;
    save(next);
    sessionStore.update(() => ({ taskDraft: emptyTaskDraft() }));
    setPickerOpen(false);
  };
  const editing = draft.editingId !== null;
  const shown = visibleTasks(tasks, hideDone);
  const pending = tasks.filter((task) => !task.done).length;

  return (
    <Section title={t("settings_tab_tasks")}>
      <Card>
        <form
          className="control-panel-task-form"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <div className="control-panel-task-form-row">
            <input
              className="control-panel-wide-input"
              placeholder={t("tasks_title_placeholder")}
              aria-label={t("tasks_title_aria")}
              value={draft.title}
              onChange={(e) => setDraft({ title: e.target.value })}
            />
            <button
              type="submit"
              className="control-panel-primary-btn"
              title={editing ? t("tasks_edit_save") : t("tasks_add_title")}
            >
              {editing ? t("tasks_edit_save") : t("tasks_add")}
            </button>
          </div>
          <input
            className="control-panel-wide-input"
            placeholder={t("tasks_note_placeholder")}
            aria-label={t("tasks_note_placeholder")}
            value={draft.note}
            onChange={(e) => setDraft({ note: e.target.value })}
          />
          <div className="control-panel-task-form-row">
            <label title={t("tasks_remind_title")}>
              <input
                type="checkbox"
                checked={draft.remind}
                onChange={(e) => {
                  if (e.target.checked) turnRemindOn();
                  else {
                    setDraft({ remind: false });
                    setPickerOpen(false);
                  }
                }}
              />
              {t("tasks_remind_label")}
            </label>
            <button
              type="button"
              className="control-panel-soft-btn control-panel-task-time"
              title={draft.remind ? t("tasks_pick_time_title") : t("tasks_pick_time_enable_remind_title")}
              onClick={() => (draft.remind ? setPickerOpen((o) => !o) : turnRemindOn())}
            >
              {draft.remind && draft.dueAtMs > 0 ? `${shortDueText(draft.dueAtMs, tag)} ▾` : t("tasks_pick_time")}
            </button>
            <label title={t("tasks_hide_done_title")}>
              <input
                type="checkbox"
                checked={hideDone}
                onChange={(e) => sessionStore.update(() => ({ hideDone: e.target.checked }))}
              />
              {t("tasks_hide_done")}
            </label>
            {editing && (
              <button
                type="button"
                className="control-panel-soft-btn"
                onClick={() => {
                  sessionStore.update(() => ({ taskDraft: emptyTaskDraft() }));
                  setPickerOpen(false);
                }}
              >
                {t("tasks_cancel_edit")}
              </button>
            )}
          </div>
          {pickerOpen && draft.remind && (
            <TaskPicker
              initial={draft.dueAtMs || nextFullHour(Date.now())}
              languageTag={tag}
              onConfirm={(ms) => {
                setDraft({ dueAtMs: ms });
                setPickerOpen(false);
              }}
              onCancel={() => setPickerOpen(false)}
            />
          )}
        </form>
        <ErrorLine text={error} />
      </Card>
      <Card>
        {shown.length === 0 ? (
          <p className="control-panel-hint">{t("tasks_empty_hint")}</p>
        ) : (
          <ul className="control-panel-task-list">
            {shown.map((task) => (
              <TaskRow
                key={task.id}
                task={task}
                editing={task.id === draft.editingId}
                languageTag={tag}
                actions={actions}
              />
            ))}
          </ul>
        )}
        <p className="control-panel-hint">{t("tasks_count_footer", { count: pending })}</p>
      </Card>
    </Section>
  );
}

type RowActions = {
  setDone: (id: string, done: boolean) => void;
  remove: (id: string) => void;
  edit: (task: PetTask) => void;
};

type RowProps = { task: PetTask; editing: boolean; languageTag: string; actions: RowActions };

const sameTask = (a: PetTask, b: PetTask) =>
  a.id === b.id &&
  a.title === b.title &&
  a.note === b.note &&
  a.done === b.done &&
  a.enabled === b.enabled &&
  a.dueAtMs === b.dueAtMs &&
  a.createdAtMs === b.createdAtMs;

// A re-read list brings new objects for unchanged tasks: rows compare what they show.
const TaskRow = memo(
  function TaskRow({ task, editing, languageTag, actions }: RowProps) {
    return (
      <li
        data-task={task.id}
        className={[task.done && "is-done", editing && "is-editing"].filter(Boolean).join(" ")}
        title={t("tasks_row_edit_title")}
        onDoubleClick={() => actions.edit(task)}
      >
        <input
          type="checkbox"
          aria-label={t("tasks_complete")}
          checked={task.done}
          onChange={(e) => actions.setDone(task.id, e.target.checked)}
        />
        <span className="control-panel-task-title">{task.title}</span>
        {task.note !== "" && <span className="control-panel-hint">{task.note}</span>}
        {task.enabled && task.dueAtMs > 0 && (
          <span className="control-panel-task-due">⏰ {shortDueText(task.dueAtMs, languageTag)}</span>
        )}
        <button
          type="button"
          className="control-panel-soft-btn"
          aria-label={t("tasks_delete")}
          title={t("tasks_delete")}
          onClick={() => actions.remove(task.id)}
        >
          ✕
        </button>
      </li>
    );
  },
  (a, b) =>
    sameTask(a.task, b.task) && a.editing === b.editing && a.languageTag === b.languageTag && a.actions === b.actions,
);
