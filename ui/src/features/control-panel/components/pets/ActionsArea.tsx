// The actions tab's adoption branches for the active pet: being adopted, its basics being
// taught (the learning panel), a stopped learning with Try again, and the adoption block of a
// pet that still needs adopting (adopting here stays on this tab).
import { t } from "@/lib/i18n";
import { Card, Section } from "@/features/control-panel/components/controls";
import { shownName } from "@/features/control-panel/utils/pets";
import { AdoptionBlock } from "./AdoptionBlock";
import { LearningPanel } from "./LearningPanel";
import { LibraryActions, PetAvatar } from "./PetsTab";
import { useControlPanelPets } from "./PetsProvider";

function Body() {
  const pets = useControlPanelPets();
  const item = pets.pets.find((p) => p.id === pets.activePetId);
  if (!item) return <p className="control-panel-hint">{t("settings_actions_select_pet")}</p>;
  const learning = pets.learningFor(item.id);
  if (pets.isAdopting(item.id)) {
    return (
      <p className="control-panel-pets-busy" role="status">
        <span className="control-panel-spinner" aria-hidden="true" />
        {t("settings_pets_adopting")}
      </p>
    );
  }
  if (learning && learning.phase !== "failed") {
    return <LearningPanel petId={item.id} name={shownName(item)} record={learning} />;
  }
  const needsAdoption = item.local === null;
  return (
    <Card>
      {learning?.phase === "failed" && (
        <>
          <p className="control-panel-error" role="alert">
            {t("settings_pets_adopt_failed", { error: learning.error ?? "" })}
          </p>
          <button type="button" className="control-panel-soft-btn" onClick={() => void pets.retryLearning(item.id)}>
            {t("settings_pets_adopt_retry")}
          </button>
        </>
      )}
      {needsAdoption && learning?.phase !== "failed" && <AdoptionBlock item={item} />}
    </Card>
  );
}

export function ActionsArea() {
  const pets = useControlPanelPets();
  const item = pets.pets.find((p) => p.id === pets.activePetId);
  const title = item ? (
    <span className="control-panel-actions-heading">
      <PetAvatar src={pets.avatarFor(item)} name={shownName(item)} />
      {shownName(item)} · {t("settings_section_actions")}
    </span>
  ) : (
    t("settings_section_actions")
  );
  return (
    <Section title={title} action={<LibraryActions />}>
      <Body />
    </Section>
  );
}
