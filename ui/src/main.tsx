// Page start, once per page load: crash reporting, document-wide behaviour, then the view tree.
import "./styles/fonts";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { isControlPanelRoute, routeOfHash } from "./app/routes";
import { startControlPanelPage } from "./features/control-panel/start";
import { shellOnWindows } from "./lib/bridge";
import { startCrashReporting } from "./lib/crash";

function allowsContextMenu(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

async function start(): Promise<void> {
  await startCrashReporting();
  document.addEventListener("contextmenu", (e) => {
    if (!allowsContextMenu(e.target)) e.preventDefault();
  });
  if (isControlPanelRoute(routeOfHash(window.location.hash))) startControlPanelPage();
  const root = document.getElementById("root");
  if (!root) throw new Error("Root element missing");
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  if (shellOnWindows()) document.documentElement.dataset.platform = "windows";
}

start().catch((err: unknown) => console.error("[tovalin] page start failed", err));
