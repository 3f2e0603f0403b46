// The control panel's navigation requests: the pending one at start, then each as an event.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";

export interface ControlPanelNavigation {
  sequence: number;
  tab: string;
  clipKey: string | null;
  clipNonce: number | null;
}

type Handler<T> = (payload: T) => void;

export function createControlPanelApi({ call, listen, listenConfirmed }: Bridge = bridge) {
  return {
    getPendingControlPanelNavigation: () => call<ControlPanelNavigation | null>("get_pending_control_panel_navigation"),
    acknowledgeControlPanelNavigation: (sequence: number) =>
      call<void>("acknowledge_control_panel_navigation", { sequence }),
    onControlPanelNavigation: (h: Handler<ControlPanelNavigation>) => listen("control-panel-navigation", h),
    whenControlPanelNavigationSubscribed: (h: Handler<ControlPanelNavigation>) =>
      listenConfirmed("control-panel-navigation", h),
  };
}

export type ControlPanelApi = ReturnType<typeof createControlPanelApi>;
export const controlPanelApi = createControlPanelApi();

registerMockReplies({ get_pending_control_panel_navigation: () => null });
