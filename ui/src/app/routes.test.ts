import { describe, expect, it } from "vitest";
import { isControlPanelRoute, routeOfHash, viewForRoute, windowTitleKey } from "./routes";

describe("route table", () => {
  it.each([
    ["", "control-panel"],
    ["#", "control-panel"],
    ["#/pets", "control-panel"],
    ["#/actions?clip=lick_paw&t=3", "control-panel"],
    ["#/care", "control-panel"],
    ["#/tasks", "control-panel"],
    ["#/general", "control-panel"],
    ["#?x=1", "control-panel"],
    ["#/pet-menu", "pet-menu"],
    ["#/pet-menu?anchor=1", "pet-menu"],
    ["#/pet", "pet"],
    ["#/pets/extra", "pet"],
    ["#/nowhere", "pet"],
    ["#/scale", "scale"],
    ["#/bubble", "bubble"],
    ["#/screenshot-pin", "screenshot-pin"],
    ["#/screenshot", "screenshot"],
    ["#/search", "search"],
    ["#/catalog", "catalog"],
  ])("%s selects %s", (hash, view) => {
    expect(viewForRoute(routeOfHash(hash))).toBe(view);
  });

  it("counts only the exact tab paths as control-panel routes", () => {
    expect(isControlPanelRoute("/actions?clip=a")).toBe(true);
    expect(isControlPanelRoute("/actionsx")).toBe(false);
    expect(isControlPanelRoute("/general/")).toBe(false);
  });

  it.each([
    ["", "window_title_control_panel"],
    ["/tasks", "window_title_control_panel"],
    ["/screenshot-pin", "window_title_screenshot_pin"],
    ["/screenshot", "window_title_screenshot"],
    ["/pet", null],
    ["/pet-menu", null],
    ["/bubble", null],
  ])("route %s sets title %s", (route, key) => {
    expect(windowTitleKey(route)).toBe(key);
  });
});
