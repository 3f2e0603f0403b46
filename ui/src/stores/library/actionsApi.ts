// A pet's actions: teaching one, their states and the teach queue, the installed clips and their
// sources, and what can be done with one (board, change, delete, download, export).
import { bridge, needsShell, registerMockReplies, type Bridge } from "@/lib/bridge";

export interface TeachActionArgs {
  petId: string;
  actionKey: string;
  mode?: string | null;
  forceNew?: boolean | null;
}

export interface TeachPoolSnapshot {
  active: unknown[];
  waiting: unknown[];
  concurrencyLimit: number;
}

export interface TeachQueueSnapshot {
  generation: TeachPoolSnapshot;
  processing: TeachPoolSnapshot;
  pipelineWorkerBusy: boolean;
}

export function createActionsApi({ call, listen }: Bridge = bridge) {
  return {
    teachAction: (args: TeachActionArgs) =>
      call<unknown>("teach_action", {
        petId: args.petId,
        actionKey: args.actionKey,
        mode: args.mode ?? null,
        forceNew: args.forceNew ?? null,
      }),
    listActionStates: (petId: string) => call<unknown[]>("list_action_states", { petId }),
    getTeachQueueSnapshot: () => call<TeachQueueSnapshot>("get_teach_queue_snapshot"),
    listLocalActionSources: (petId: string) => call<unknown[]>("list_local_action_sources", { petId }),
    getLocalActionClip: (petId: string, clipKey: string) => call<unknown>("get_local_action_clip", { petId, clipKey }),
    playPetAction: (clipKey: string, petId: string, selectionRevision: number) =>
      call<void>("play_pet_action", { clipKey, petId, selectionRevision }),
    petActionBoard: (petId: string) => call<unknown[]>("pet_action_board", { petId }),
    petActionOp: (petId: string, clipKey: string, op: string) => call<unknown>("pet_action_op", { petId, clipKey, op }),
    deleteLocalPetAction: (petId: string, clipKey: string) =>
      call<unknown>("delete_local_pet_action", { petId, clipKey }),
    downloadPetActionVideo: (url: string, fileName: string) =>
      call<unknown>("download_pet_action_video", { url, fileName }),
    exportLocalActionZip: (petId: string, clipKey: string) =>
      call<unknown>("export_local_action_zip", { petId, clipKey }),
    exportLocalActionRaw: (petId: string, clipKey: string) =>
      call<unknown>("export_local_action_raw", { petId, clipKey }),
    onActionStateChanged: (h: (payload: unknown) => void) => listen("action-state-changed", h),
  };
}

export type ActionsApi = ReturnType<typeof createActionsApi>;
export const actionsApi = createActionsApi();

registerMockReplies({
  teach_action: needsShell("Teaching an action"),
  list_action_states: () => [],
  get_teach_queue_snapshot: () => ({
    generation: { active: [], waiting: [], concurrencyLimit: 1 },
    processing: { active: [], waiting: [], concurrencyLimit: 1 },
    pipelineWorkerBusy: false,
  }),
  list_local_action_sources: () => [],
  get_local_action_clip: () => null,
  pet_action_board: () => [],
  pet_action_op: needsShell("Changing an action"),
  delete_local_pet_action: needsShell("Deleting an action"),
  download_pet_action_video: needsShell("Downloading an action video"),
  export_local_action_zip: needsShell("Exporting an action"),
  export_local_action_raw: needsShell("Exporting action frames"),
});
