// The views each route can show.
import type { ComponentType } from "react";
import { CatalogView } from "@/features/catalog/components/CatalogView";
import { ControlPanelFrame } from "@/features/control-panel/components/ControlPanelFrame";
import { BubbleView } from "@/features/bubble/components/BubbleView";
import { PetView } from "@/features/pet/components/PetView";
import { PetMenuView } from "@/features/pet-menu/components/PetMenuView";
import { ScaleView } from "@/features/scale/components/ScaleView";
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
  "pet-menu": PetMenuView,
  bubble: BubbleView,
  scale: ScaleView,
  screenshot: ScreenshotOverlay,
  "screenshot-pin": ScreenshotPin,
};
