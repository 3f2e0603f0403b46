// The actions tab: the focus pet's heading and the library actions, the notice line, then the
// first that applies of: the pet being adopted, its basics being taught (the learning panel),
// or a card with the catalog error, a stopped learning with Try again, and either the adoption
// block (adopting here stays on this tab) or the action list with the preview. Administrators
// also get the action menu, the pipeline panel and the menu's notice in the heading.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";
import { convertFileSrc } from "@/lib/bridge";
import { t } from "@/lib/i18n";
import { browserClock, browserScheduler } from "@/lib/time";
import { accountUserId, signedInUserId, useAccount } from "@/stores/account/store";
import { useTreatsView } from "@/stores/account/queries";
import { actionStateStore, catalogActionsStore, libraryStore, type ActionState } from "@/stores/library/store";
import { usePreferences } from "@/stores/preferences/store";
import { Card, Section } from "@/features/control-panel/components/controls";
import { AdoptionBlock } from "@/features/control-panel/components/AdoptionBlock";
import { LibraryActions } from "@/features/control-panel/components/LibraryActions";
import { PetAvatar } from "@/features/control-panel/components/PetAvatar";
import { useControlPanelPets } from "@/features/control-panel/components/PetsProvider";
import { useHash } from "@/features/control-panel/hooks/useHash";
import { sessionStore, useSession } from "@/features/control-panel/stores/session";
import { startupBoard } from "@/features/control-panel/stores/startup";
import type { LearningRecord } from "@/features/control-panel/utils/adoption";
import type { PetItem } from "@/features/control-panel/utils/petItems";
import { clipFocusOfHash } from "@/features/control-panel/utils/routes";
import { actionsTabStore, useActionsTab } from "@/features/control-panel/actions/stores/actions";
import {
  actionGroups,
  actionLabel,
  actionList,
  actionView,
  catalogDefinitions,
  catalogReadable,
  costLine,
  focusListEntry,
  focusPet,
  focusPetName,
  needsAdoption,
  needsPoses,
  paymentHintOfState,
  previewClipOf,
  requiredPoses,
  rowView,
  selectedAction,
  selectionKey,
  shortOfTreats,
  teachAvailability,
  teachCost,
  type PreviewClip,
} from "@/features/control-panel/actions/utils/actions";
import { isAdministrator } from "@/features/control-panel/actions/utils/actionsAdmin";
import { useActionsAdmin } from "@/features/control-panel/actions/stores/actionsAdmin";
import { ActionList, type ListRow } from "./ActionList";
import { useAdminTools } from "./AdminTools";
import { LearningPanel } from "./LearningPanel";
import { PreviewPanel, type SelectedAction } from "./PreviewPanel";
import "./actions.css";

/** Rows and the preview re-read their percent this often while an action progresses. */
export const REDRAW_MS = 500;

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

/** The document is visible (a hidden window or minimised panel runs no preview). */
function useDocumentVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => document.visibilityState !== "hidden");
}

const NO_CLIPS: unknown[] = [];

/** The start-up has read this pet's action states already. */
function startupReadStates(petId: string): boolean {
  const b = startupBoard.getState();
  const task = b.tasks["action-states"];
  return b.managed && b.status !== "loading" && b.petId === petId && task !== undefined && task.status !== "pending";
}

function useFocusPet(): { item: PetItem | null; name: string } {
  const pets = useControlPanelPets();
  const prefsActive = usePreferences((s) => s.prefs.activePetId);
  const names = usePreferences((s) => s.prefs.petDisplayNames);
  const item = focusPet(pets.pets, pets.activePetId, prefsActive);
  return { item, name: item ? focusPetName(item, names) : "" };
}

function ActionsBody({
  item,
  live,
  current,
  learning,
}: {
  item: PetItem;
  live: boolean;
  current: boolean;
  learning: LearningRecord | null;
}) {
  const pets = useControlPanelPets();
  const petId = item.id;
  const account = useAccount((s) => s.state);
  const userId = accountUserId(account);
  const signedIn = signedInUserId(account) !== null;
  const admin = isAdministrator(account);
  const names = usePreferences((s) => s.prefs.petDisplayNames);
  const entry = focusListEntry(item, pets.listEntries);
  const clipsReply = useStore(libraryStore, (s) => s.clipsByPet[petId]) ?? NO_CLIPS;
  const sources = useStore(libraryStore, (s) => s.sourcesByPet[petId]);
  const byKey = useStore(actionStateStore, (s) => s.byKey);
  const readable = catalogReadable(entry, userId);
  const catalog = useStore(catalogActionsStore, (s) => (readable ? s.byKey[`${userId}:${petId}`] : undefined));
  const { inFlight, paymentHint, teachError } = useActionsTab((s) => s);
  const treats = useTreatsView();
  const balance = treats.kind === "ready" ? treats.balance : null;
  const hash = useHash();
  const stored = useSession((s) => s.selectedClips[selectionKey(petId)]);
  const lastFocus = useRef<string | null>(null);

  // before the effects below: a new focus pet resets the teach marks first
  useEffect(() => actionsTabStore.focus(petId), [petId]);

  const clips = useMemo(
    () =>
      (Array.isArray(clipsReply) ? clipsReply : []).filter(
        (c): c is { clipKey: string } => typeof c?.clipKey === "string",
      ),
    [clipsReply],
  );
  const clipKeys = useMemo(() => clips.map((c) => c.clipKey), [clips]);
  const sourceKeys = useMemo(
    () =>
      (Array.isArray(sources) ? sources : [])
        .map((s) =>
          s && typeof (s as { clipKey?: unknown }).clipKey === "string" ? (s as { clipKey: string }).clipKey : "",
        )
        .filter((k) => k !== ""),
    [sources],
  );
  const states = useMemo(() => {
    const out: Record<string, ActionState> = {};
    for (const s of Object.values(byKey)) if (s.petId === petId) out[s.actionKey] = s;
    return out;
  }, [byKey, petId]);
  const defs = useMemo(
    () => (catalog?.snapshot && catalog.snapshot.petId === petId ? catalogDefinitions(catalog.snapshot.actions) : []),
    [catalog, petId],
  );
  const keys = useMemo(
    () => actionList({ clipKeys, stateKeys: Object.keys(states), catalog: defs }),
    [clipKeys, states, defs],
  );
  const groups = useMemo(
    () => actionGroups(keys, defs, { clipKeys, states, entry, sourceKeys }),
    [keys, defs, clipKeys, states, entry, sourceKeys],
  );

  // the selection: a new route focus, else the stored choice, else the first action
  const focus = clipFocusOfHash(hash);
  const choice = selectedAction({ keys, petId, stored, focus, lastFocus: lastFocus.current });
  const selected = choice.key;
  useEffect(() => {
    if (choice.appliedFocus !== lastFocus.current) {
      lastFocus.current = choice.appliedFocus;
      // the focus is spent: a reload keeps the user's later choice
      window.history.replaceState(null, "", "#/actions");
    }
    if (selected !== null && selected !== stored) {
      sessionStore.update((s) => ({ selectedClips: { ...s.selectedClips, [selectionKey(petId)]: selected } }));
    }
  }, [choice.appliedFocus, selected, stored, petId]);

  // a change of selection drops the payment hint; the selected state's own hint replaces it
  useEffect(() => actionsTabStore.setPaymentHint(null), [selected, petId]);
  const stateHint = JSON.stringify(selected ? (states[selected]?.paymentRequired ?? null) : null);
  useEffect(() => {
    const hint = paymentHintOfState(selected ? states[selected] : undefined);
    if (hint) actionsTabStore.setPaymentHint(hint);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only when the hint itself changes
  }, [stateHint]);
  useEffect(() => actionsTabStore.reconcile(balance), [balance, paymentHint]);

  // the percent of progressing actions is read again every 500 ms while the tab is on show
  const progressing = keys.some(
    (k) => states[k]?.phase === "generating" || states[k]?.phase === "downloading" || states[k]?.phase === "processing",
  );
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!progressing || !live) return;
    const id = browserScheduler.setInterval(() => redraw((n) => n + 1), REDRAW_MS);
    return () => browserScheduler.clearInterval(id);
  }, [progressing, live]);

  const now = browserClock.wall();
  const teachingBasics = learning?.phase === "running";
  const stepOf = (key: string) =>
    teachingBasics ? (learning?.steps.find((s) => s.clipKey === key)?.step ?? null) : null;
  const defOf = (key: string) => defs.find((d) => d.key === key);
  const rows: Record<string, ListRow> = {};
  for (const key of keys) {
    const localClip = clipKeys.includes(key);
    const view = actionView(states[key], now, inFlight === key);
    rows[key] = {
      key,
      label: actionLabel(key, defOf(key)),
      view: rowView(view, localClip, stepOf(key)),
      learned: localClip || states[key]?.phase === "ready",
    };
  }

  const selectedClip = selected ? clips.find((c) => c.clipKey === selected) : undefined;
  // by content: a re-read list with the same clip keeps the preview playing
  const previewText = JSON.stringify(previewClipOf(selectedClip, convertFileSrc));
  const preview = useMemo(() => JSON.parse(previewText) as PreviewClip | null, [previewText]);
  let action: SelectedAction | null = null;
  if (selected) {
    const state = states[selected];
    const def = defOf(selected);
    const localClip = selectedClip !== undefined;
    const availability = teachAvailability({
      key: selected,
      state,
      entry,
      sourceKeys,
      localClip,
      signedIn,
      inCatalog: def !== undefined,
    });
    const view = actionView(state, now, inFlight === selected);
    const cost = teachCost(def);
    action = {
      key: selected,
      label: actionLabel(selected, def),
      view,
      installed: localClip,
      clip: preview,
      allowed: availability.allowed,
      needsPoses: needsPoses(requiredPoses(selected, def), availability, entry),
      cost: costLine(cost, signedIn, balance),
      shortOfTreats: shortOfTreats(cost, balance),
      paymentHint,
      retry: view.error !== null || teachError !== null,
    };
  }

  const adminTools = useAdminTools({
    admin,
    current,
    petId,
    selected,
    state: selected ? states[selected] : undefined,
    view: action?.view ?? null,
    localClip: selectedClip !== undefined,
    sources,
    teachingBasics,
    names: {
      petName: (id) => {
        const pet = pets.pets.find((p) => p.id === id);
        return pet ? focusPetName(pet, names) : id;
      },
      actionLabel: (key) => actionLabel(key, defOf(key)),
    },
  });

  return (
    <div className="control-panel-actions-layout">
      <ActionList
        petId={petId}
        groups={groups}
        rows={rows}
        selected={selected}
        onSelect={(key) =>
          sessionStore.update((s) => ({ selectedClips: { ...s.selectedClips, [selectionKey(petId)]: key } }))
        }
      />
      <PreviewPanel
        petId={petId}
        action={action}
        teachingBasics={teachingBasics}
        signedIn={signedIn}
        live={live}
        species={item.species ?? undefined}
        onTeach={() => selected && void actionsTabStore.teach(petId, selected)}
        menu={adminTools.menu}
        footer={adminTools.footer}
      />
    </div>
  );
}

/** Entering the tab or changing the focus pet: states and sources read, the teach marks reset. */
function useEnterTab(petId: string | null, current: boolean, learning: LearningRecord | null): void {
  useEffect(() => actionsTabStore.focus(petId), [petId]);
  useEffect(() => {
    if (!current || petId === null) return;
    if (!startupReadStates(petId)) actionStateStore.loadActionStates(petId).catch(() => undefined);
    if (libraryStore.getState().sourcesByPet[petId] === undefined)
      libraryStore.refreshSources(petId).catch(() => undefined);
  }, [current, petId]);
  const auto = learning?.autoMode ? learning.currentClipKey : null;
  useEffect(() => {
    if (!current || petId === null || !auto) return;
    sessionStore.update((s) => ({ selectedClips: { ...s.selectedClips, [selectionKey(petId)]: auto } }));
  }, [current, petId, auto]);
}

function Body({ item, name, live, current }: { item: PetItem | null; name: string; live: boolean; current: boolean }) {
  const pets = useControlPanelPets();
  const teachError = useActionsTab((s) => s.teachError);
  const account = useAccount((s) => s.state);
  const userId = accountUserId(account);
  const entry = item ? focusListEntry(item, pets.listEntries) : null;
  const readable = item !== null && catalogReadable(entry, userId);
  const catalogError = useStore(catalogActionsStore, (s) =>
    readable && item ? (s.byKey[`${userId}:${item.id}`]?.error ?? null) : null,
  );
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
    return <LearningPanel petId={item.id} name={name} record={learning} live={live} />;
  }
  const notice =
    learning?.phase === "failed" ? t("settings_pets_adopt_failed", { error: learning.error ?? "" }) : teachError;
  return (
    <Card className="control-panel-actions-card">
      {notice && (
        <p className="control-panel-error" role="alert" data-notice="">
          {notice}
        </p>
      )}
      {catalogError && (
        <p className="control-panel-error" data-catalog-error="">
          {catalogError}{" "}
          <button type="button" className="control-panel-soft-btn" onClick={() => void pets.refresh()}>
            {t("settings_pets_adopt_retry")}
          </button>
        </p>
      )}
      {learning?.phase === "failed" && (
        <button type="button" className="control-panel-soft-btn" onClick={() => void pets.retryLearning(item.id)}>
          {t("settings_pets_adopt_retry")}
        </button>
      )}
      {needsAdoption(item) ? (
        learning?.phase !== "failed" && <AdoptionBlock item={item} />
      ) : (
        <ActionsBody item={item} live={live} current={current} learning={learning} />
      )}
    </Card>
  );
}

export function ActionsArea({ current }: { current: boolean }) {
  const pets = useControlPanelPets();
  const { item, name } = useFocusPet();
  const visible = useDocumentVisible();
  useEnterTab(item?.id ?? null, current, item ? pets.learningFor(item.id) : null);
  const admin = useAccount((s) => isAdministrator(s.state));
  const notice = useActionsAdmin((s) => s.notice);
  const title = item ? (
    <span className="control-panel-actions-heading">
      <PetAvatar src={pets.avatarFor(item)} name={name} />
      {name} · {t("settings_section_actions")}
      {admin && notice && (
        <span
          className={`control-panel-actions-admin-notice${notice.error ? " control-panel-error" : ""}`}
          role={notice.error ? "alert" : "status"}
          data-admin-notice={notice.error ? "error" : "notice"}
        >
          {notice.text}
        </span>
      )}
    </span>
  ) : (
    t("settings_section_actions")
  );
  return (
    <Section title={title} action={<LibraryActions />}>
      <Body item={item} name={name} live={current && visible} current={current} />
    </Section>
  );
}
