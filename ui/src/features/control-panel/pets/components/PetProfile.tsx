// The chosen pet's profile card (name, species and sex, since when, basics learned) and the
// dialog that edits the profile.
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/errorText";
import { t } from "@/lib/i18n";
import { languageTag } from "@/lib/locale";
import { messageLocale } from "@/lib/locale";
import { actionsTrace } from "@/lib/trace";
import { petLibraryApi } from "@/stores/library/api";
import { preferencesStore } from "@/stores/preferences/store";
import { Card } from "@/features/control-panel/components/controls";
import { selectTab } from "@/features/control-panel/stores/frame";
import { refreshTriggers } from "@/features/control-panel/stores/refresh";
import { useControlPanelPets } from "@/features/control-panel/components/PetsProvider";
import { BASIC_ACTION_KEYS, PET_NAME_MAX, shownName, type PetItem } from "@/features/control-panel/utils/petItems";
import {
  basicsLearned,
  parseDateField,
  petCreatedAt,
  profileDraft,
  type ProfileDraft,
} from "@/features/control-panel/pets/utils/pets";

function speciesText(species: string | null): string | null {
  if (species === "cat") return t("cloud_pets_species_cat");
  if (species === "dog") return t("cloud_pets_species_dog");
  return species;
}

function sexText(sex: string | null): string | null {
  if (sex === "male") return t("settings_pets_sex_male");
  if (sex === "female") return t("settings_pets_sex_female");
  return null;
}

function mediumDate(ms: number): string {
  return new Intl.DateTimeFormat(languageTag(messageLocale()), { dateStyle: "medium" }).format(ms);
}

export function PetProfileCard({ item }: { item: PetItem }) {
  const pets = useControlPanelPets();
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const locked = pets.adoptionStatusFor(item) === "locked";
  const created = petCreatedAt(item);
  const line = [speciesText(item.species), sexText(item.sex)].filter(Boolean).join(" · ");
  const learned = basicsLearned(pets.installedClipKeysFor(item.id));
  return (
    <Card className="control-panel-pet-profile">
      <div className="control-panel-pet-profile-head">
        <h3>{shownName(item)}</h3>
        <button
          type="button"
          className="control-panel-soft-btn"
          disabled={saving || locked}
          onClick={() => setEditing(true)}
        >
          {t("settings_pets_edit_profile")}
        </button>
      </div>
      {line && <p className="control-panel-hint">{line}</p>}
      {created > 0 && (
        <p className="control-panel-hint">{t("settings_pets_adopted_on", { date: mediumDate(created) })}</p>
      )}
      <div className="control-panel-pet-profile-actions">
        <span>{t("settings_pets_actions_learned", { count: `${learned}/${BASIC_ACTION_KEYS.length}` })}</span>
        <button
          type="button"
          className="control-panel-soft-btn is-accent"
          onClick={() => {
            actionsTrace("pet-details Actions link click", { petId: item.id });
            selectTab("actions");
          }}
        >
          {t("settings_tab_actions")}
        </button>
      </div>
      {editing && <ProfileDialog item={item} onSaving={setSaving} saving={saving} onClose={() => setEditing(false)} />}
    </Card>
  );
}

/** Saves a draft; false when it is not savable (blank name, malformed date). */
export async function saveProfile(item: PetItem, draft: ProfileDraft): Promise<boolean> {
  const name = draft.name.trim();
  const createdAtMs = parseDateField(draft.since);
  if (name === "" || createdAtMs === null) return false;
  await petLibraryApi.updatePetProfile({
    petId: item.id,
    name,
    species: draft.species,
    breed: draft.breed.trim() || (item.breed ?? "").trim() || null,
    sex: draft.sex === "" ? null : draft.sex,
    createdAtMs,
  });
  await refreshTriggers.manualRefresh();
  await preferencesStore
    .getState()
    .load()
    .catch(() => undefined);
  return true;
}

function ProfileDialog(props: { item: PetItem; saving: boolean; onSaving(saving: boolean): void; onClose(): void }) {
  const [draft, setDraft] = useState(() => profileDraft(props.item, Date.now()));
  const [error, setError] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => dialog.current?.focus(), []);
  const set = (patch: Partial<ProfileDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const save = async () => {
    if (props.saving) return;
    props.onSaving(true);
    setError(null);
    try {
      if (await saveProfile(props.item, draft)) props.onClose();
    } catch (err) {
      console.error("[tovalin] saving the pet profile failed", err);
      setError(errorText(err, "Could not save the profile. Try again."));
    } finally {
      props.onSaving(false);
    }
  };
  return (
    <div className="control-panel-modal-overlay" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={dialog}
        className="control-panel-modal control-panel-pet-profile-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="pet-profile-title"
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            props.onClose();
          }
        }}
      >
        <h2 id="pet-profile-title">{t("settings_pets_edit_profile")}</h2>
        <form
          className="control-panel-task-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <label>
            {t("settings_pets_adopt_name_label")}
            <input
              className="control-panel-wide-input"
              aria-label={t("settings_pets_name_aria", { name: draft.name })}
              maxLength={PET_NAME_MAX}
              value={draft.name}
              onChange={(e) => set({ name: e.target.value })}
            />
          </label>
          <label>
            {t("settings_pets_profile_species")}
            <select
              className="control-panel-select"
              value={draft.species}
              onChange={(e) => set({ species: e.target.value as ProfileDraft["species"] })}
            >
              <option value="cat">{t("cloud_pets_species_cat")}</option>
              <option value="dog">{t("cloud_pets_species_dog")}</option>
            </select>
          </label>
          <label>
            {t("settings_pets_profile_sex")}
            <select
              className="control-panel-select"
              value={draft.sex}
              onChange={(e) => set({ sex: e.target.value as ProfileDraft["sex"] })}
            >
              <option value="">{t("settings_pets_profile_sex_unset")}</option>
              <option value="male">{t("settings_pets_sex_male")}</option>
              <option value="female">{t("settings_pets_sex_female")}</option>
            </select>
          </label>
          <label>
            {t("settings_pets_profile_since")}
            <input
              className="control-panel-wide-input"
              type="date"
              value={draft.since}
              onChange={(e) => set({ since: e.target.value })}
            />
          </label>
          {error && (
            <p className="control-panel-error" role="alert">
              {error}
            </p>
          )}
          <div className="control-panel-modal-actions">
            <button type="button" className="control-panel-soft-btn" disabled={props.saving} onClick={props.onClose}>
              {t("task_picker_cancel")}
            </button>
            <button type="submit" className="control-panel-primary-btn" disabled={props.saving}>
              {t("tasks_edit_save")}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
