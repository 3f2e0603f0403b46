// The pet library: the account's pet list, adoption, installing an account pet, names and
// profiles, and the catalog of actions a pet can learn.
import { bridge, needsShell, registerMockReplies, type Bridge } from "@/lib/bridge";
import type { CatalogActionsReply, InstalledPet, PetPackage } from "@/types";

export interface PetProfileUpdate {
  petId: string;
  name: string;
  species: string;
  breed: string | null;
  sex: string | null;
  createdAtMs: number;
}

export interface AccountPetInstall {
  petId: string;
  name: string;
  species: string;
  avatarDataUrl: string;
}

export function createPetLibraryApi({ call, listen }: Bridge = bridge) {
  return {
    refreshPetList: () => call<unknown[]>("refresh_pet_library"),
    listInstalledPets: () => call<InstalledPet[]>("list_installed_pets"),
    listLocalActionClips: (petId: string) => call<unknown[]>("list_local_action_clips", { petId }),
    readPetRuntimeConfig: (petId: string) => call<unknown>("read_pet_runtime_config", { petId }),
    onLocalClipProgress: (h: (payload: unknown) => void) => listen("local-clip-progress", h),
    loadDefaultPackage: () => call<PetPackage>("load_default_package"),
    petNeedsAdoption: (petId: string) => call<boolean>("pet_needs_adoption", { petId }),
    adoptPet: (petId: string, name?: string | null) => {
      const trimmed = (name ?? "").trim();
      return call<{ petId: string; basicsBatch: unknown }>("adopt_pet", { petId, name: trimmed || null });
    },
    getAdoptionBasicsBatch: (petId: string) => call<unknown>("get_adoption_basics_batch", { petId }),
    saveAdoptionBasicsBatch: (batch: unknown) => call<void>("save_adoption_basics_batch", { batch }),
    installAccountPet: (args: AccountPetInstall) => call<InstalledPet>("install_account_pet", { ...args }),
    setPetDisplayName: (petId: string, name: string) => call<InstalledPet>("set_pet_display_name", { petId, name }),
    updatePetProfile: (profile: PetProfileUpdate) => call<void>("update_pet_profile", { ...profile }),
    fetchCatalogActions: (petId: string) => call<CatalogActionsReply>("fetch_catalog_actions", { petId }),
    onListInstallProgress: (h: (payload: unknown) => void) => listen("list-install-progress", h),
  };
}

export type PetLibraryApi = ReturnType<typeof createPetLibraryApi>;
export const petLibraryApi = createPetLibraryApi();

registerMockReplies({
  refresh_pet_library: () => [],
  list_installed_pets: () => [],
  list_local_action_clips: () => [],
  load_default_package: () => {
    throw "No online pet is selected";
  },
  pet_needs_adoption: () => false,
  adopt_pet: ({ petId }) => ({ petId, basicsBatch: null }),
  get_adoption_basics_batch: () => null,
  install_account_pet: needsShell("Installing an account pet"),
  set_pet_display_name: ({ petId, name }) => ({
    petId,
    name,
    bundled: false,
    thumbnail: "",
    createdAtMs: 0,
    assetsBaseUrl: null,
    species: "cat",
  }),
  fetch_catalog_actions: ({ petId }) => ({ petId, accountGeneration: 0, actions: [], fetchedAtMs: Date.now() }),
});
