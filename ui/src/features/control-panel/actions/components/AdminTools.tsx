// What an administrator gets in the preview: the action menu (from the service's board, the
// local clip and source, and what is in flight) and the pipeline panel with the queue lanes.
// Nobody else reads the board or the queue.
import { useEffect, type ReactNode } from "react";
import { actionsApi } from "@/stores/library/actionsApi";
import type { ActionState } from "@/stores/library/store";
import { actionsTabStore, useActionsTab } from "@/features/control-panel/actions/stores/actions";
import {
  actionsAdminStore,
  exportKey,
  teachQueueStore,
  useActionBoard,
  useActionsAdmin,
  useTeachQueue,
  boardKey,
} from "@/features/control-panel/actions/stores/actionsAdmin";
import { queryClient } from "@/stores/account/queries";
import type { ActionView } from "@/features/control-panel/actions/utils/actions";
import {
  hasLocalRaw,
  menuItems,
  pipelineRows,
  type MenuItemId,
} from "@/features/control-panel/actions/utils/actionsAdmin";
import { AdminMenu } from "./AdminMenu";
import { PipelinePanel, type LaneNames } from "./PipelinePanel";

export interface AdminToolsInputs {
  admin: boolean;
  /** The tab is the current one (the board is paused by the query library while the page is hidden). */
  current: boolean;
  petId: string;
  selected: string | null;
  state: ActionState | undefined;
  view: ActionView | null;
  localClip: boolean;
  sources: unknown;
  teachingBasics: boolean;
  names: Omit<LaneNames, "isSelected">;
}

/** Keeps the teach queue read for an administrator: on showing the tab and after every state event. */
function useTeachQueueReads(admin: boolean, current: boolean, petId: string): void {
  useEffect(() => {
    if (admin && current) void teachQueueStore.read();
  }, [admin, current, petId]);
  useEffect(() => {
    if (!admin) return;
    return actionsApi.onActionStateChanged(() => void teachQueueStore.read());
  }, [admin]);
}

export function useAdminTools(i: AdminToolsInputs): { menu: ReactNode; footer: ReactNode } {
  const board = useActionBoard(i.petId, i.admin && i.current);
  const { inFlight, inFlightMode } = useActionsTab((s) => s);
  const { deleting, exporting } = useActionsAdmin((s) => s);
  const queue = useTeachQueue((s) => s);
  useTeachQueueReads(i.admin, i.current, i.petId);
  const key = i.selected;
  if (!i.admin || key === null || i.view === null) return { menu: null, footer: null };

  const row = board?.find((r) => r.clipKey === key) ?? null;
  const localRaw = hasLocalRaw(i.sources, key);
  const items = menuItems({
    key,
    busy: i.view.busy,
    inFlightMode: inFlight === key ? inFlightMode : null,
    teachingBasics: i.teachingBasics,
    row,
    localClip: i.localClip,
    ready: i.state?.phase === "ready",
    localRaw,
    exportingRaw: exporting[exportKey("raw", key)] === true,
    exportingZip: exporting[exportKey("zip", key)] === true,
    deleting,
  });
  const petId = i.petId;
  const choose = (id: MenuItemId) => {
    if (id === "regenerate") void actionsTabStore.teach(petId, key, { mode: "real", forceNew: true });
    else if (id === "mock") void actionsTabStore.teach(petId, key, { mode: "mock", forceNew: false });
    else if (id === "exportRaw") void actionsAdminStore.exportRaw(petId, key, { localRaw });
    else if (id === "exportZip") void actionsAdminStore.exportZip(petId, key);
    else void actionsAdminStore.deleteAction(petId, key, { canDelete: row?.canDelete === true });
  };
  const menu = (
    <AdminMenu
      items={items}
      boardRead={board !== undefined}
      onOpen={() => void queryClient.invalidateQueries({ queryKey: boardKey(petId) })}
      onChoose={choose}
    />
  );

  const rows = pipelineRows(i.state, inFlight === key);
  const error = typeof i.state?.error === "string" && i.state.error !== "" ? i.state.error : null;
  const footer = rows && (
    <PipelinePanel
      key={key}
      rows={rows}
      error={error}
      queue={queue.snapshot}
      queueFailed={queue.failed}
      names={{ ...i.names, isSelected: (item) => item.petId === petId && item.actionKey === key }}
      onRetry={() => void teachQueueStore.read()}
    />
  );
  return { menu, footer };
}
