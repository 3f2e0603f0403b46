// The speech bubble: show a message by the pet, fit the window to it, read it back, raise it.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";
import type { PetMenuAnchor } from "@/types";

export interface BubbleMessage {
  id: string | number;
  text: string;
}

export function createBubbleApi({ call }: Bridge = bridge) {
  return {
    showPetBubble: (anchor: PetMenuAnchor, message: BubbleMessage) =>
      call<void>("show_pet_bubble", { anchor, message: { id: message.id, text: message.text } }),
    fitPetBubble: (width: number, height: number) => call<void>("fit_pet_bubble", { width, height }),
    getPetBubbleMessage: () => call<BubbleMessage | null>("get_pet_bubble_message"),
    raisePetBubbleIfOpen: () => call<void>("raise_pet_bubble_if_open"),
  };
}

export type BubbleApi = ReturnType<typeof createBubbleApi>;
export const bubbleApi = createBubbleApi();

registerMockReplies({ get_pet_bubble_message: () => null });
