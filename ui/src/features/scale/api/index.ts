// The scale panel page: hiding its window, its opening and its window's loss of focus. The
// scale itself is saved through the preferences store.
import { bridge, onWindowBlur, type Bridge } from "@/lib/bridge";
import { createWindowsApi } from "@/lib/windows";

export function createScaleApi(b: Bridge = bridge) {
  const windows = createWindowsApi(b);
  return {
    hideScalePanel: windows.hideScalePanel,
    onOpen: (h: () => void) => b.listen("scale-panel-open", () => h()),
    onBlur: (h: () => void) => onWindowBlur(h),
  };
}

export type ScaleApi = ReturnType<typeof createScaleApi>;
export const scaleApi = createScaleApi();
