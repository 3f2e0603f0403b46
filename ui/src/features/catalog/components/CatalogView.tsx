// Test view reached only by setting "#/catalog" by hand: lists the installed pets and selects one.
import { useEffect, useState } from "react";
import { t } from "@/lib/i18n";
import { preferencesStore } from "@/stores/preferences/store";
import type { InstalledPet } from "@/types";
import { catalogApi } from "@/features/catalog/api";

export function CatalogView() {
  const [pets, setPets] = useState<InstalledPet[]>([]);

  useEffect(() => {
    let live = true;
    catalogApi
      .listInstalledPets()
      .then((list) => live && setPets(list))
      .catch((err: unknown) => console.error("[tovalin] list installed pets failed", err));
    return () => {
      live = false;
    };
  }, []);

  const select = async (petId: string) => {
    try {
      await preferencesStore.getState().selectActivePet(petId);
      window.location.hash = "#/pet";
      window.location.reload();
    } catch (err) {
      console.error("[tovalin] select pet failed", err);
    }
  };

  return (
    <main className="test-view">
      <h1>{t("catalog_title")}</h1>
      <ul className="test-view__list">
        {pets.map((pet) => (
          <li key={pet.petId} data-pet-id={pet.petId}>
            <span className="test-view__name">{pet.name}</span> ({pet.petId}) {t("catalog_installed")}{" "}
            <button type="button" onClick={() => void select(pet.petId)}>
              {t("catalog_select")}
            </button>
          </li>
        ))}
      </ul>
      <a href="#/pet">{t("catalog_back_pet")}</a>
    </main>
  );
}
