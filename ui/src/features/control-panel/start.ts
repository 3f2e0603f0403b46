// Page start of the control panel window: session writes, the start-up data (released when the
// page unloads) and, inside the shell, the navigation listener.
import { hasShell } from "@/lib/bridge";
import { startControlPanelNavigation } from "./stores/navigation";
import { sessionStore } from "./stores/session";
import { startControlPanelData } from "./stores/startup";

export function startControlPanelPage(): void {
  sessionStore.allowWrites();
  const release = startControlPanelData();
  window.addEventListener("pagehide", release, { once: true });
  if (hasShell()) startControlPanelNavigation();
}
