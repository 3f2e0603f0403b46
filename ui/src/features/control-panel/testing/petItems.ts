// A pet item for the tests of the pets' rules: a playable cat named Mochi, not installed.
import type { PetItem } from "@/features/control-panel/utils/petItems";

export const petItem = (over: Partial<PetItem> = {}): PetItem => ({
  id: "p1",
  name: "Mochi",
  species: "cat",
  breed: null,
  sex: null,
  playable: true,
  local: null,
  listEntry: null,
  ...over,
});
