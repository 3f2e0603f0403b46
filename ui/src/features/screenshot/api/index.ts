// Screenshots: start one, the overlay's payload and result, and the pinned picture.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";

export interface ScreenshotPayload {
  imageDataUrl: string;
  scaleFactor: number;
}

export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ScreenshotAction = "copy" | "save" | "pin" | "cancel";

export interface FinishScreenshotInput {
  action: ScreenshotAction;
  imageDataUrl?: string;
  selection?: PixelRect;
  fileName?: string;
}

export function isScreenshotPayload(value: unknown): value is ScreenshotPayload {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.imageDataUrl === "string" && (v.scaleFactor === undefined || typeof v.scaleFactor === "number");
}

export function createScreenshotApi({ call, listen }: Bridge = bridge) {
  return {
    triggerScreenshot: () => call<void>("start_screenshot"),
    screenshotReady: () => call<void>("screenshot_ready"),
    getScreenshotPayload: () => call<unknown>("get_screenshot_payload"),
    finishScreenshot: (input: FinishScreenshotInput) => call<void>("finish_screenshot", { input }),
    closePinnedScreenshot: () => call<void>("close_pinned_screenshot"),
    /** Moves this page's window with the pointer while the primary button is held. */
    startDragging: () => call<void>("plugin:window|start_dragging", {}),
    onScreenshotPayload: (h: (payload: unknown) => void) => listen("screenshot-payload", h),
    onScreenshotReset: (h: () => void) => listen("screenshot-reset", () => h()),
    onScreenshotPinPayload: (h: (payload: unknown) => void) => listen("screenshot-pin-payload", h),
  };
}

export type ScreenshotApi = ReturnType<typeof createScreenshotApi>;
export const screenshotApi = createScreenshotApi();

registerMockReplies({ get_screenshot_payload: () => null });
