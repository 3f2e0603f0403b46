// The Pets tab: the section header (announcement, refresh feedback, Make My Own, Refresh), the
// paged grid of the library, and the side panel with the chosen pet's details, profile,
// settings and adoption block.
import { useEffect, useRef, useState } from "react";
import { t } from "@/lib/i18n";
import { AdoptionBlock } from "@/features/control-panel/components/AdoptionBlock";
import { Section } from "@/features/control-panel/components/controls";
import { LibraryActions } from "@/features/control-panel/components/LibraryActions";
import { PetAvatar } from "@/features/control-panel/components/PetAvatar";
import { useControlPanelPets } from "@/features/control-panel/components/PetsProvider";
import { useScrollMemory } from "@/features/control-panel/hooks/useScrollMemory";
import { selectTab } from "@/features/control-panel/stores/frame";
import { isPremiumPet, isPublicPet, shownName, type PetItem } from "@/features/control-panel/utils/petItems";
import { isUsable, listedPages, pageCount, pageOfIndex, PETS_PER_PAGE } from "@/features/control-panel/pets/utils/pets";
import { Announcement } from "./Announcement";
import { PetProfileCard } from "./PetProfile";
import { PetSettingsCard } from "./PetSettings";

function cardTitle(item: PetItem, locked: boolean, usable: boolean, active: boolean): string {
  if (locked) {
    return isPublicPet(item) ? t("settings_pets_adopt_locked_title_public") : t("settings_pets_adopt_locked_title");
  }
  if (usable) return active ? `${shownName(item)} (${t("pets_in_use")})` : shownName(item);
  return t("settings_pets_catalog_only_title");
}

function PetCard({ item }: { item: PetItem }) {
  const pets = useControlPanelPets();
  const active = item.id === pets.activePetId;
  const status = pets.adoptionStatusFor(item);
  const locked = status === "locked";
  const usable = isUsable(item, status);
  const installing = pets.installingIds.has(item.id);
  const name = shownName(item);
  const classes = [
    "control-panel-pet-card",
    active && "is-selected is-active",
    !usable && "is-catalog-only",
    installing && "is-installing",
    locked && "is-locked",
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      type="button"
      className={classes}
      aria-pressed={active}
      aria-label={name}
      title={cardTitle(item, locked, usable, active)}
      disabled={installing}
      data-pet={item.id}
      onClick={() => void pets.select(item.id)}
    >
      <PetAvatar src={pets.avatarFor(item)} name={name} />
      {isPremiumPet(item) && item.local === null && (
        <span className="control-panel-pet-badge">{t("settings_pets_premium_badge")}</span>
      )}
      {active && (
        <span className="control-panel-pet-check" aria-hidden="true">
          ✓
        </span>
      )}
      <span className="control-panel-pet-name">{name}</span>
    </button>
  );
}

function Pagination({ page, count, onPage }: { page: number; count: number; onPage(p: number): void }) {
  return (
    <nav className="control-panel-pets-pagination" aria-label={t("settings_pets_pagination_aria")}>
      <button
        type="button"
        aria-label={t("settings_pets_pagination_prev")}
        disabled={page <= 1}
        onClick={() => onPage(page - 1)}
      >
        ‹
      </button>
      {listedPages(page, count).map((p, i) =>
        p === "…" ? (
          <span key={`gap-${i}`} className="control-panel-pets-pagination-gap" aria-hidden="true">
            …
          </span>
        ) : (
          <button
            key={p}
            type="button"
            className={p === page ? "is-active" : undefined}
            aria-label={t("settings_pets_pagination_page", { page: p })}
            aria-current={p === page ? "page" : undefined}
            onClick={() => onPage(p)}
          >
            {p}
          </button>
        ),
      )}
      <button
        type="button"
        aria-label={t("settings_pets_pagination_next")}
        disabled={page >= count}
        onClick={() => onPage(page + 1)}
      >
        ›
      </button>
    </nav>
  );
}

function Library() {
  const { pets, activePetId, loading } = useControlPanelPets();
  const [page, setPage] = useState(1);
  const count = pageCount(pets.length);
  const activeIndex = pets.findIndex((p) => p.id === activePetId);
  const located = activeIndex >= 0;
  useEffect(() => {
    if (activeIndex >= 0) setPage(pageOfIndex(activeIndex));
    // only when the active pet changes (or first shows up in the list)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activePetId, located]);
  const current = Math.min(page, count);
  useEffect(() => {
    if (page > count) setPage(count);
  }, [page, count]);
  if (loading) {
    return (
      <div className="control-panel-pets-loading" role="status">
        <span className="control-panel-pets-loader" aria-hidden="true" />
        {t("settings_pets_loading")}
      </div>
    );
  }
  const shown = pets.slice((current - 1) * PETS_PER_PAGE, current * PETS_PER_PAGE);
  return (
    <div className="control-panel-pets-library">
      <div className="control-panel-pets-grid" role="group" aria-label={t("settings_pets_grid_aria")}>
        {shown.map((item) => (
          <PetCard key={item.id} item={item} />
        ))}
      </div>
      {pets.length > 0 && <Pagination page={current} count={count} onPage={setPage} />}
    </div>
  );
}

function DetailsBody() {
  const pets = useControlPanelPets();
  if (pets.empty) {
    return (
      <div className="control-panel-pets-empty">
        <p>{t("settings_pets_empty")}</p>
        {pets.signedOut && (
          <button type="button" className="control-panel-primary-btn" onClick={() => void pets.startLogin()}>
            {t("account_sign_in")}
          </button>
        )}
      </div>
    );
  }
  const item = pets.pets.find((p) => p.id === pets.activePetId);
  if (!item) return <p className="control-panel-hint">{t("settings_pets_details_empty")}</p>;
  const locked = pets.adoptionStatusFor(item) === "locked";
  const toActions = () => selectTab("actions");
  if (locked) {
    return (
      <>
        {!pets.loading && (
          <div className="control-panel-pets-welcome">
            <h3>
              {isPublicPet(item)
                ? t("settings_pets_adopt_welcome_title_public")
                : t("settings_pets_adopt_welcome_title")}
            </h3>
            <p>{t("settings_pets_adopt_welcome_body")}</p>
          </div>
        )}
        <AdoptionBlock item={item} beforeAdopt={toActions} />
      </>
    );
  }
  return (
    <>
      <PetProfileCard item={item} />
      <PetSettingsCard />
      <AdoptionBlock item={item} beforeAdopt={toActions} />
    </>
  );
}

/** Switches to the actions tab when the active pet's learning starts running. */
function useLearningFollowsToActions(): void {
  const pets = useControlPanelPets();
  const phase = pets.learningFor(pets.activePetId)?.phase ?? null;
  const last = useRef(phase);
  useEffect(() => {
    if (phase === "running" && last.current !== "running") selectTab("actions");
    last.current = phase;
  }, [phase]);
}

function DetailsPanel() {
  const { activePetId } = useControlPanelPets();
  const ref = useScrollMemory<HTMLElement>(`pets:${activePetId || "none"}:details`);
  return (
    <aside ref={ref} className="control-panel-pets-details" aria-labelledby="pets-details-title">
      <h2 id="pets-details-title" className="control-panel-section-title">
        {t("settings_pets_details_title")}
      </h2>
      <DetailsBody />
    </aside>
  );
}

export function PetsTab() {
  useLearningFollowsToActions();
  return (
    <Section middle={<Announcement />} action={<LibraryActions />}>
      <div className="control-panel-pets-layout">
        <Library />
        <DetailsPanel />
      </div>
    </Section>
  );
}
