// Window commands that several pages use: opening a link, the pet's satellite windows (menu,
// bubble, scale panel) and their cursor pass-through, the control panel window, and whether
// the pet is shown. A command only one page uses lives in that feature's api/ module.
import { bridge, registerMockReplies, type Bridge } from "./bridge";
import type { PetMenuAnchor } from "@/types";

export function createWindowsApi({ call }: Bridge = bridge) {
  return {
    openUrl: (url: string) => call<void>("open_url", { url }),
    showPetMenu: (anchor: PetMenuAnchor, actionCount?: number | null) =>
      call<void>("show_pet_menu", { anchor, actionCount: actionCount ?? null }),
    hidePetMenu: () => call<void>("hide_pet_menu"),
    showPetBubble: (anchor: PetMenuAnchor, message: { id: string; text: string }) =>
      call<void>("show_pet_bubble", { anchor, message: { id: message.id, text: message.text } }),
    hidePetBubble: () => call<void>("hide_pet_bubble"),
    setPetMenuCursorPassthrough: (enabled: boolean) => call<void>("set_pet_menu_cursor_passthrough", { enabled }),
    setPetBubbleCursorPassthrough: (enabled: boolean) => call<void>("set_pet_bubble_cursor_passthrough", { enabled }),
    showScalePanel: () => call<void>("show_scale_panel"),
    hideScalePanel: () => call<void>("hide_scale_panel"),
    openControlPanelWindow: (tab: string, clipKey?: string | null) =>
      call<void>("open_control_panel_window", { tab, clipKey: clipKey ?? null }),
    hideControlPanelWindow: () => call<void>("hide_control_panel_window"),
    getPetVisible: () => call<boolean>("get_pet_visible"),
    setPetVisible: (visible: boolean) => call<void>("set_pet_visible", { visible }),
    togglePetVisible: () => call<boolean>("toggle_pet_visible"),
  };
}

export type WindowsApi = ReturnType<typeof createWindowsApi>;
export const windowsApi = createWindowsApi();

registerMockReplies({
  open_url: ({ url }) => void window.open(String(url), "_blank", "noopener,noreferrer"),
  get_pet_visible: () => true,
  toggle_pet_visible: () => true,
});
