// The adoption block of a pet: adoption in progress, a stopped learning with Try again, and for
// a locked pet the adoption form, behind the premium gate (sign-in, entitlement, the premium
// pack offer with its checkout) for a premium pet.
import { useState } from "react";
import { onWindowFocus } from "@/lib/bridge";
import { t } from "@/lib/i18n";
import { browserScheduler } from "@/lib/time";
import { windowsApi } from "@/lib/windows";
import { accountApi } from "@/stores/account/api";
import {
  forceReloadEntitlements,
  openCheckoutWindow,
  useEntitlementsView,
  usePremiumPlan,
} from "@/stores/account/queries";
import { accountStore, useAccount } from "@/stores/account/store";
import { preferencesStore } from "@/stores/preferences/store";
import { sessionStore, useSession } from "@/features/control-panel/stores/session";
import { checkoutErrorText, premiumPetCount } from "@/features/control-panel/utils/adoption";
import { isPremiumPet, PET_NAME_MAX, shownName, type PetItem } from "@/features/control-panel/utils/petItems";
import { useControlPanelPets } from "./PetsProvider";

export const adoptDraftKey = (petId: string) => `adopt-name:${petId}`;

function Spinner() {
  return <span className="control-panel-spinner" aria-hidden="true" />;
}

function Busy({ text }: { text: string }) {
  return (
    <p className="control-panel-pets-busy" role="status">
      <Spinner />
      {text}
    </p>
  );
}

/** Adopts with a name and keeps the name as the pet's display name in the page's preferences. */
function useAdopt(item: PetItem, beforeAdopt?: () => void) {
  const pets = useControlPanelPets();
  return (name: string) => {
    beforeAdopt?.();
    void pets.adopt(item.id, name);
    const trimmed = name.trim();
    if (trimmed === "") return;
    const prefs = preferencesStore.getState().prefs;
    preferencesStore
      .getState()
      .setPrefs({ ...prefs, petDisplayNames: { ...prefs.petDisplayNames, [item.id]: trimmed } });
  };
}

function AdoptError({ petId }: { petId: string }) {
  const error = useControlPanelPets().adoptErrorFor(petId);
  if (!error) return null;
  return (
    <p className="control-panel-error" role="alert">
      {t("settings_pets_adopt_failed", { error })}
    </p>
  );
}

function PrivateForm({ item, beforeAdopt }: { item: PetItem; beforeAdopt?: () => void }) {
  const adopt = useAdopt(item, beforeAdopt);
  const name = item.name.trim();
  return (
    <div className="control-panel-adopt-form">
      <p className="control-panel-pet-name">{shownName(item)}</p>
      <AdoptError petId={item.id} />
      <button type="button" className="control-panel-adopt" onClick={() => adopt(name)}>
        {t("settings_pets_bring_home")}
      </button>
    </div>
  );
}

function PublicForm({ item, beforeAdopt }: { item: PetItem; beforeAdopt?: () => void }) {
  const adopt = useAdopt(item, beforeAdopt);
  const key = adoptDraftKey(item.id);
  const fallback = item.name.trim();
  const draft = useSession((s) => s.textDrafts[key]);
  const value = draft ?? fallback;
  return (
    <div className="control-panel-adopt-form">
      <p>{t("settings_pets_adopt_intro")}</p>
      <label>
        {t("settings_pets_adopt_name_label")}
        <input
          className="control-panel-wide-input"
          maxLength={PET_NAME_MAX}
          value={value}
          onChange={(e) => sessionStore.setTextDraft(key, e.target.value)}
        />
      </label>
      <AdoptError petId={item.id} />
      <button
        type="button"
        className="control-panel-adopt"
        onClick={() => {
          sessionStore.setTextDraft(key, null);
          adopt(value.trim() || fallback);
        }}
      >
        {t("settings_pets_bring_home")}
      </button>
    </div>
  );
}

function SignInBlock() {
  const status = useAccount((s) => s.state.status);
  const busy = useAccount((s) => s.busy === "login");
  const start = () => void accountStore.startLogin().catch(() => undefined);
  if (status === "signingIn") {
    return (
      <div className="control-panel-premium-sign-in">
        <p>{t("account_signing_in")}</p>
        <button type="button" className="control-panel-primary-btn" disabled={busy} onClick={start}>
          {t("account_try_again")}
        </button>
        <button
          type="button"
          className="control-panel-soft-btn"
          onClick={() => void accountStore.cancelLogin().catch(() => undefined)}
        >
          {t("account_cancel_sign_in")}
        </button>
      </div>
    );
  }
  return (
    <div className="control-panel-premium-sign-in">
      <p>{t("settings_pets_premium_adopt_sign_in_body")}</p>
      <button type="button" className="control-panel-primary-btn" disabled={busy} onClick={start}>
        {t("settings_pets_premium_adopt_sign_in")}
      </button>
    </div>
  );
}

const checkoutEnv = {
  setInterval: browserScheduler.setInterval,
  clearInterval: browserScheduler.clearInterval,
  setTimeout: browserScheduler.setTimeout,
  clearTimeout: browserScheduler.clearTimeout,
  onFocus: onWindowFocus,
};

function PremiumOffer({ item }: { item: PetItem }) {
  const pets = useControlPanelPets();
  const plan = usePremiumPlan();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rechecking, setRechecking] = useState(false);
  const count = premiumPetCount(pets.listEntries);
  const planFailed = plan.isError || (!!plan.data?.error && plan.data.error !== "");
  const unavailable = !planFailed && plan.data !== undefined && plan.data.available === false;
  const price = plan.isPending ? "…" : (plan.data?.priceLabel ?? "").trim() || "—";
  const checkout = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    openCheckoutWindow(checkoutEnv);
    try {
      const reply = await accountApi.createPremiumPackCheckout({
        petId: item.id,
        petName: shownName(item),
        premiumPetCount: count,
      });
      await windowsApi.openUrl(reply.url);
    } catch (err) {
      setError(checkoutErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  const recheck = async () => {
    if (rechecking) return;
    setRechecking(true);
    await forceReloadEntitlements().finally(() => setRechecking(false));
  };
  return (
    <section className="control-panel-premium-offer" aria-label={t("settings_pets_premium_adopt_pack_name")}>
      <div className="control-panel-card" aria-label={t("settings_pets_premium_adopt_pack_name")} role="group">
        <h3>{t("settings_pets_premium_adopt_pack_name")}</h3>
        <p>{t("settings_pets_premium_adopt_pack_description", { count })}</p>
        <p className="control-panel-premium-price">
          <strong>{price}</strong>{" "}
          <span className="control-panel-hint">{t("settings_pets_premium_adopt_pack_note")}</span>
        </p>
        {planFailed && (
          <p className="control-panel-error" role="alert">
            {t("settings_pets_premium_offer_plan_failed")}{" "}
            <button
              type="button"
              className="control-panel-soft-btn"
              disabled={plan.isFetching}
              onClick={() => void plan.refetch()}
            >
              {t("settings_pets_adopt_retry")}
            </button>
          </p>
        )}
        {unavailable && <p className="control-panel-hint">{t("settings_pets_premium_adopt_pack_unavailable")}</p>}
        {error && (
          <p className="control-panel-error" role="alert">
            {error}
          </p>
        )}
        <div className="control-panel-modal-actions">
          <button
            type="button"
            className="control-panel-primary-btn"
            disabled={busy || plan.isFetching || planFailed || unavailable}
            onClick={() => void checkout()}
          >
            {busy && <Spinner />}
            {busy ? t("settings_pets_premium_adopt_checkout_opening") : t("settings_pets_premium_adopt_unlock_cta")}
          </button>
          <button type="button" className="control-panel-soft-btn" disabled={rechecking} onClick={() => void recheck()}>
            {rechecking && <Spinner />}
            {rechecking
              ? t("settings_pets_premium_adopt_verifying")
              : t("settings_pets_premium_adopt_refresh_purchase")}
          </button>
        </div>
      </div>
    </section>
  );
}

function PremiumGate({ item, beforeAdopt }: { item: PetItem; beforeAdopt?: () => void }) {
  const signedIn = useAccount((s) => s.state.status === "signedIn");
  const view = useEntitlementsView();
  if (!isPremiumPet(item)) return <PublicForm item={item} beforeAdopt={beforeAdopt} />;
  if (!signedIn) return <SignInBlock />;
  if (view.kind === "loading" || view.kind === "hidden")
    return <Busy text={t("settings_pets_premium_adopt_verifying")} />;
  if (view.kind === "error") {
    return (
      <div className="control-panel-premium-verify">
        <p className="control-panel-error">{t("settings_pets_premium_adopt_verify_failed")}</p>
        <button type="button" className="control-panel-soft-btn" onClick={() => void forceReloadEntitlements()}>
          {t("settings_pets_premium_adopt_refresh_purchase")}
        </button>
      </div>
    );
  }
  if (view.premium) return <PublicForm item={item} beforeAdopt={beforeAdopt} />;
  return <PremiumOffer item={item} />;
}

/**
 * The block for the pet: adoption in progress, a stopped learning, or (locked pets only) the
 * adoption form. `beforeAdopt` runs first when the user adopts (the pets tab moves to Actions).
 */
export function AdoptionBlock({ item, beforeAdopt }: { item: PetItem; beforeAdopt?: () => void }) {
  const pets = useControlPanelPets();
  const learning = pets.learningFor(item.id);
  if (pets.isAdopting(item.id)) return <Busy text={t("settings_pets_adopting")} />;
  if (learning?.phase === "failed") {
    return (
      <div className="control-panel-adopt-failed">
        <p className="control-panel-error" role="alert">
          {t("settings_pets_adopt_failed", { error: learning.error ?? "" })}
        </p>
        <button type="button" className="control-panel-soft-btn" onClick={() => void pets.retryLearning(item.id)}>
          {t("settings_pets_adopt_retry")}
        </button>
      </div>
    );
  }
  if (learning?.phase === "running" || learning?.phase === "waiting-generation") return null;
  if (pets.adoptionStatusFor(item) !== "locked") return null;
  if (item.listEntry?.isPrivate === true) return <PrivateForm item={item} beforeAdopt={beforeAdopt} />;
  return <PremiumGate item={item} beforeAdopt={beforeAdopt} />;
}
