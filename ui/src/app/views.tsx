// The views each route can show. Pages mount here as they are built.
import type { ComponentType } from "react";
import type { ViewName } from "../foundation/routes";
import { CatalogView } from "../views/CatalogView";
import { ControlPanelFrame } from "../views/ControlPanelFrame";
import { PetView } from "../pet/PetView";
import { SearchView } from "../views/SearchView";
import { ScreenshotOverlay } from "../screenshot/ScreenshotOverlay";
import { ScreenshotPin } from "../screenshot/ScreenshotPin";

export interface ViewProps {
  route: string;
}

export const views: Partial<Record<ViewName, ComponentType<ViewProps>>> = {
  "control-panel": ControlPanelFrame,
  search: SearchView,
  catalog: CatalogView,
  pet: PetView,
  screenshot: ScreenshotOverlay,
  "screenshot-pin": ScreenshotPin,
};
