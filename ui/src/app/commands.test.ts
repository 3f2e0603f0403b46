// The commands of every feature's api module as the shell receives them, and the browser mock's
// answers in place of the back end.
import { afterEach, describe, expect, it } from "vitest";
import { actionsApi } from "@/stores/library/actionsApi";
import { petApi } from "@/features/pet/api";
import { petLibraryApi } from "@/stores/library/api";
import { petMenuApi } from "@/features/pet-menu/api";
import { screenshotApi } from "@/features/screenshot/api";
import { updatesApi } from "@/stores/updates/api";
import { preferencesApi } from "@/stores/preferences/api";
import { defaultPreferences } from "@/stores/preferences/defaults";
import { installNativeBridge } from "@/testing/fakeBridge";
import { overrideMockReplies } from "@/lib/bridge";
import { windowsApi } from "@/lib/windows";

afterEach(() => {
  delete window.__TOVALIN_IPC__;
  overrideMockReplies({});
});

describe("command shaping", () => {
  it("shapes the arguments of the commands that need it", async () => {
    const fake = installNativeBridge();
    await petApi.resetPetPosition();
    await petLibraryApi.adoptPet("p1", "   ");
    await petLibraryApi.adoptPet("p2", "  Mochi ");
    await petApi.hidePetWindow();
    await petApi.hidePetWindow({ petId: "p1", selectionRevision: 3, frames: [] });
    await petApi.revealPetWindow({ petId: "p1", selectionRevision: 4, frames: [] });
    await petApi.showPetMenu({ x: 1 });
    await petMenuApi.resizePetMenu(4);
    await screenshotApi.triggerScreenshot();
    await petLibraryApi.refreshPetList();
    await actionsApi.teachAction({ petId: "p", actionKey: "wave" });
    expect(fake.invoked).toEqual([
      ["reset_pet_position", { x: null, y: null }],
      ["adopt_pet", { petId: "p1", name: null }],
      ["adopt_pet", { petId: "p2", name: "Mochi" }],
      ["hide_pet_window", {}],
      ["hide_pet_window", { petId: "p1", selectionRevision: 3 }],
      ["reveal_pet_window", { petId: "p1", selectionRevision: 4 }],
      ["show_pet_menu", { anchor: { x: 1 }, actionCount: null }],
      ["resize_pet_menu", { actionCount: 4, hideSeekVisible: false }],
      ["start_screenshot", {}],
      ["refresh_pet_library", {}],
      ["teach_action", { petId: "p", actionKey: "wave", mode: null, forceNew: null }],
    ]);
  });

  it("passes the back end's error value through unchanged", async () => {
    const serviceError = { kind: "paymentRequired", balance: 2 };
    installNativeBridge((cmd) => {
      throw cmd === "teach_action" ? serviceError : "database is closed";
    });
    await expect(actionsApi.teachAction({ petId: "p", actionKey: "a" })).rejects.toBe(serviceError);
    await expect(preferencesApi.getPreferences()).rejects.toBe("database is closed");
  });
});

describe("browser mock", () => {
  it("answers in place of the back end", async () => {
    await expect(petApi.getMousePosition()).resolves.toEqual({ x: 180, y: 200 });
    await expect(preferencesApi.getPreferences()).resolves.toEqual(defaultPreferences);
    await expect(preferencesApi.selectPet("p")).rejects.toMatch(/desktop app/);
    await expect(petLibraryApi.loadDefaultPackage()).rejects.toBe("No online pet is selected");
    await expect(updatesApi.getAppUpdateState()).resolves.toMatchObject({ status: "idle", currentVersion: "2.0.1" });
  });

  it("accepts replacement answers", async () => {
    overrideMockReplies({ get_pet_visible: () => false });
    await expect(windowsApi.getPetVisible()).resolves.toBe(false);
    await expect(windowsApi.togglePetVisible()).resolves.toBe(true);
  });
});
