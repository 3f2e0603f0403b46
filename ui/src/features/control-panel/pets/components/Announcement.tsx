// The announcement of extended actions: a chip in the pets tab's header (signed in, a private
// active pet, not dismissed) and its dialog with the extended actions by name.
import { useEffect, useRef, useState } from "react";
import { t } from "@/lib/i18n";
import { DISMISSED_ANNOUNCEMENTS_KEY, readStored, writeStored } from "@/lib/storage";
import { selectTab } from "@/features/control-panel/stores/frame";
import { EXTENDED_CATALOG_ACTIONS } from "@/lib/clipKeys";
import { EXTENDED_ANNOUNCEMENT_ID, isDismissed, readDismissedIds } from "@/features/control-panel/pets/utils/pets";
import { useControlPanelPets } from "@/features/control-panel/components/PetsProvider";

function AnnouncementDialog({ onClose }: { onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="control-panel-modal-overlay" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={ref}
        className="control-panel-modal control-panel-announcement-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="announcement-title"
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <div className="control-panel-section-header">
          <h2 id="announcement-title">{t("settings_pets_extended_actions_announcement_modal_title")}</h2>
          <button type="button" className="control-panel-soft-btn" onClick={onClose}>
            {t("settings_pets_extended_actions_announcement_modal_close")}
          </button>
        </div>
        <div className="control-panel-announcement-art" aria-hidden="true">
          ✨🐾
        </div>
        <p>{t("settings_pets_extended_actions_announcement_modal_body")}</p>
        <ul className="control-panel-announcement-list">
          {EXTENDED_CATALOG_ACTIONS.map((key) => (
            <li key={key}>{t(`catalog_action_${key}`)}</li>
          ))}
        </ul>
        <button
          type="button"
          className="control-panel-primary-btn"
          onClick={() => {
            selectTab("actions");
            onClose();
          }}
        >
          {t("settings_pets_extended_actions_announcement_modal_open_actions")}
        </button>
      </div>
    </div>
  );
}

export function Announcement() {
  const pets = useControlPanelPets();
  const [dismissed, setDismissed] = useState(() => readDismissedIds(readStored(DISMISSED_ANNOUNCEMENTS_KEY)));
  const [open, setOpen] = useState(false);
  const entry = pets.listEntryFor(pets.activePetId);
  if (pets.signedOut || entry?.isPrivate !== true || isDismissed(EXTENDED_ANNOUNCEMENT_ID, dismissed)) return null;
  const dismiss = () => {
    const next = [...dismissed, EXTENDED_ANNOUNCEMENT_ID];
    writeStored(DISMISSED_ANNOUNCEMENTS_KEY, JSON.stringify(next));
    setDismissed(next);
  };
  return (
    <div className="control-panel-announcement">
      <span aria-hidden="true">✨</span>
      <span>{t("settings_pets_extended_actions_announcement_available")}</span>
      <button type="button" className="control-panel-chip" onClick={() => setOpen(true)}>
        {t("settings_pets_extended_actions_announcement_learn_more")}
      </button>
      <button
        type="button"
        className="control-panel-chip"
        aria-label={t("settings_pets_extended_actions_announcement_dismiss_aria")}
        onClick={dismiss}
      >
        ×
      </button>
      {open && <AnnouncementDialog onClose={() => setOpen(false)} />}
    </div>
  );
}
