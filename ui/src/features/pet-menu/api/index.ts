// The pet menu: its size and reveal, the pet's exit, and the hide-and-seek game it starts.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";
import type { Rect } from "@/types";

export interface HideSeekEnterArgs {
  sessionId: string | number;
  petId: string;
  selectionRevision: number;
}

export interface HideSeekEnterReply {
  viewport: Rect;
  original: Rect;
}

export function createPetMenuApi({ call }: Bridge = bridge) {
  return {
    revealPetMenu: () => call<void>("reveal_pet_menu"),
    resizePetMenu: (actionCount: number, hideSeekVisible?: boolean) =>
      call<void>("resize_pet_menu", { actionCount, hideSeekVisible: hideSeekVisible ?? false }),
    requestPetExit: () => call<void>("request_pet_exit"),
    enterHideSeek: (args: HideSeekEnterArgs) => call<HideSeekEnterReply>("enter_hide_seek", { ...args }),
    exitHideSeek: (sessionId: string | number) => call<void>("exit_hide_seek", { sessionId }),
    beginHideSeek: () => call<void>("begin_hide_seek"),
  };
}

export type PetMenuApi = ReturnType<typeof createPetMenuApi>;
export const petMenuApi = createPetMenuApi();

registerMockReplies({
  enter_hide_seek: () => ({
    viewport: { x: 0, y: 0, width: 800, height: 600 },
    original: { x: 100, y: 100, width: 200, height: 200 },
  }),
});
