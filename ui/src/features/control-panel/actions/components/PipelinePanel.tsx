// The administrator's "Action pipeline" under the preview: the selected action's steps with their
// status and detail, its error, and the generation and processing lanes of the teach queue under
// the steps they feed. An open lane closes when the selection changes (the panel is keyed by it).
import { useState } from "react";
import {
  laneSummary,
  laneUnder,
  NO_TASKS,
  phaseText,
  QUEUE_FAILED,
  WORKER_BUSY,
  type LaneId,
  type PipelineRow,
  type QueueItem,
  type QueueView,
} from "@/features/control-panel/actions/utils/actionsAdmin";

export interface LaneNames {
  petName(petId: string): string;
  actionLabel(key: string): string;
  isSelected(item: QueueItem): boolean;
}

function LaneList({ id, queue, names }: { id: LaneId; queue: QueueView; names: LaneNames }) {
  const lane = queue[id];
  const items = [...lane.active, ...lane.waiting];
  return (
    <div className="control-panel-actions-lane-list" data-lane-list={id}>
      {items.length === 0 && <p className="control-panel-hint">{NO_TASKS}</p>}
      {items.length > 0 && (
        <ul>
          {items.map((item, i) => (
            <li
              key={`${item.petId}:${item.actionKey}:${i}`}
              className={names.isSelected(item) ? "is-selected" : undefined}
              aria-current={names.isSelected(item) || undefined}
            >
              {names.petName(item.petId)} · {names.actionLabel(item.actionKey)} · {phaseText(item.phase)}
            </li>
          ))}
        </ul>
      )}
      {id === "processing" && queue.pipelineWorkerBusy && <p className="control-panel-hint">{WORKER_BUSY}</p>}
    </div>
  );
}

export function PipelinePanel({
  rows,
  error,
  queue,
  queueFailed,
  names,
  onRetry,
}: {
  rows: PipelineRow[];
  error: string | null;
  queue: QueueView | null;
  queueFailed: boolean;
  names: LaneNames;
  onRetry(): void;
}) {
  // each lane opens on its own
  const [open, setOpen] = useState<Partial<Record<LaneId, boolean>>>({});
  return (
    <section className="control-panel-actions-pipeline" aria-label="Action pipeline">
      <h4 className="control-panel-actions-pipeline-title">Action pipeline</h4>
      {error && (
        <p className="control-panel-error" role="alert" data-pipeline-error="">
          {error}
        </p>
      )}
      <ol className="control-panel-actions-steps">
        {rows.map((row) => {
          const lane = laneUnder(row.id);
          return (
            <li key={row.id} data-step={row.id} data-status={row.status}>
              <span className="control-panel-actions-step-name">{row.name}</span>
              <span className="control-panel-actions-step-status">{row.statusText}</span>
              {row.detailText && <span className="control-panel-actions-step-detail">{row.detailText}</span>}
              {lane && queue && (
                <div className="control-panel-actions-lane" data-lane={lane}>
                  <button
                    type="button"
                    className="control-panel-soft-btn"
                    aria-expanded={open[lane] === true}
                    onClick={() => setOpen({ ...open, [lane]: !open[lane] })}
                  >
                    {laneSummary(lane, queue[lane])}
                  </button>
                  {open[lane] && <LaneList id={lane} queue={queue} names={names} />}
                </div>
              )}
            </li>
          );
        })}
      </ol>
      {queueFailed && (
        <p className="control-panel-error" data-queue-error="">
          {QUEUE_FAILED}{" "}
          <button type="button" className="control-panel-soft-btn" onClick={onRetry}>
            Retry
          </button>
        </p>
      )}
    </section>
  );
}
