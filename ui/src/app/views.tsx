// The views each route can show. Pages mount here as they are built.
import type { ComponentType } from "react";
import { CatalogView } from "@/features/catalog/components/CatalogView";
import { ControlPanelFrame } from "@/features/control-panel/components/ControlPanelFrame";
import { PetView } from "@/features/pet/components/PetView";
import { ScreenshotOverlay } from "@/features/screenshot/components/ScreenshotOverlay";
import { ScreenshotPin } from "@/features/screenshot/components/ScreenshotPin";
import { SearchView } from "@/features/search/components/SearchView";
import type { ViewName } from "./routes";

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
