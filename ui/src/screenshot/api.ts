// What the screenshot pages say to the back end, and hear from it.
import { backend } from "../bridge/backend";
import { invokeCommand, listenEvent, type Unsubscribe } from "../bridge/ipc";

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
  fileName: string;
}

export function isScreenshotPayload(value: unknown): value is ScreenshotPayload {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.imageDataUrl === "string" && (v.scaleFactor === undefined || typeof v.scaleFactor === "number");
}

export interface ScreenshotApi {
  getPayload(): Promise<unknown>;
  ready(): Promise<void>;
  finish(input: FinishScreenshotInput | { action: "cancel" }): Promise<void>;
  closePin(): Promise<void>;
  startDragging(): Promise<void>;
  onPayload(handler: (payload: unknown) => void): Unsubscribe;
  onReset(handler: () => void): Unsubscribe;
  onPinPayload(handler: (payload: unknown) => void): Unsubscribe;
}

export const screenshotApi: ScreenshotApi = {
  getPayload: () => backend().getScreenshotPayload(),
  ready: () => backend().screenshotReady(),
  finish: (input) => backend().finishScreenshot(input),
  closePin: () => backend().closePinnedScreenshot(),
  startDragging: () => invokeCommand<void>("plugin:window|start_dragging", {}),
  onPayload: (handler) => listenEvent("screenshot-payload", handler),
  onReset: (handler) => listenEvent("screenshot-reset", () => handler()),
  onPinPayload: (handler) => listenEvent("screenshot-pin-payload", handler),
};
