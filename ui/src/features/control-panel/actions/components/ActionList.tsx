// The list of a pet's actions under their group headings: one button per action with its
// status (the row view, with the rounded percent while progressing) or its error.
import { t } from "@/lib/i18n";
import { useScrollMemory } from "@/features/control-panel/hooks/useScrollMemory";
import { listScrollKey, type ActionGroup, type ActionView } from "@/features/control-panel/actions/utils/actions";

export interface ListRow {
  key: string;
  label: string;
  view: ActionView;
  learned: boolean;
}

export function ActionList({
  petId,
  groups,
  rows,
  selected,
  onSelect,
}: {
  petId: string | null;
  groups: ActionGroup[];
  rows: Record<string, ListRow>;
  selected: string | null;
  onSelect(key: string): void;
}) {
  const ref = useScrollMemory<HTMLDivElement>(listScrollKey(petId));
  return (
    <div ref={ref} className="control-panel-actions-list" role="group" aria-label={t("settings_actions_list_aria")}>
      {groups.map((group) => (
        <div key={group.id} className="control-panel-actions-group" data-group={group.id}>
          <h3 className="control-panel-actions-group-title">{group.title}</h3>
          {group.keys.map((key) => {
            const row = rows[key];
            if (!row) return null;
            const { view } = row;
            const classes = [
              "control-panel-actions-row",
              row.learned && "is-learned",
              key === selected && "is-selected",
              view.busy && "is-busy",
              view.kind === "failed" && "is-failed",
            ]
              .filter(Boolean)
              .join(" ");
            const status = view.kind === "progress" ? `${view.label} ${view.percent ?? 0}%` : view.label;
            return (
              <button
                key={key}
                type="button"
                className={classes}
                data-key={key}
                title={row.label}
                aria-current={key === selected ? "true" : undefined}
                onClick={() => onSelect(key)}
              >
                <span className="control-panel-actions-row-label">{row.label}</span>
                {status !== "" && <span className="control-panel-actions-row-status">{status}</span>}
                {view.kind === "failed" && view.error && (
                  <span className="control-panel-actions-row-error">{view.error}</span>
                )}
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}
