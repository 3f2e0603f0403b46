// The speech bubble page: the message to show, fitting the window to it, dismissing it.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";
import { createWindowsApi } from "@/lib/windows";

export interface BubbleMessage {
  id: string | number;
  text: string;
}

export function createBubbleApi(b: Bridge = bridge) {
  const { call, listen } = b;
  const windows = createWindowsApi(b);
  return {
    hidePetBubble: windows.hidePetBubble,
    onBubbleMessage: (h: (m: BubbleMessage) => void) => listen<BubbleMessage>("pet-bubble-message", h),
    fitPetBubble: (width: number, height: number) => call<void>("fit_pet_bubble", { width, height }),
    getPetBubbleMessage: () => call<BubbleMessage | null>("get_pet_bubble_message"),
    raisePetBubbleIfOpen: () => call<void>("raise_pet_bubble_if_open"),
  };
}

export type BubbleApi = ReturnType<typeof createBubbleApi>;
export const bubbleApi = createBubbleApi();

registerMockReplies({ get_pet_bubble_message: () => null });
