// Screenshots: start one, the overlay's payload and result, and the pinned picture.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";

export function createScreenshotApi({ call }: Bridge = bridge) {
  return {
    triggerScreenshot: () => call<void>("start_screenshot"),
    screenshotReady: () => call<void>("screenshot_ready"),
    getScreenshotPayload: () => call<unknown>("get_screenshot_payload"),
    finishScreenshot: (input: unknown) => call<void>("finish_screenshot", { input }),
    closePinnedScreenshot: () => call<void>("close_pinned_screenshot"),
  };
}

export type ScreenshotApi = ReturnType<typeof createScreenshotApi>;
export const screenshotApi = createScreenshotApi();

registerMockReplies({ get_screenshot_payload: () => null });
