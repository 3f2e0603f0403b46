// The catalog test view's command: the installed pets.
import { bridge, type Bridge } from "@/lib/bridge";
import { createPetLibraryApi } from "@/stores/library/api";

export function createCatalogApi(b: Bridge = bridge) {
  return { listInstalledPets: createPetLibraryApi(b).listInstalledPets };
}

export type CatalogApi = ReturnType<typeof createCatalogApi>;
export const catalogApi = createCatalogApi();
