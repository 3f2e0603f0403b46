// The catalog test view's command: the installed pets.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";
import type { InstalledPet } from "@/types";

export function createCatalogApi({ call }: Bridge = bridge) {
  return {
    listInstalledPets: () => call<InstalledPet[]>("list_installed_pets"),
  };
}

export type CatalogApi = ReturnType<typeof createCatalogApi>;
export const catalogApi = createCatalogApi();

registerMockReplies({ list_installed_pets: () => [] });
