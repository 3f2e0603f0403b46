// The account card at the top of the Settings tab: sign-in state and its actions, and the
// treats balance while signed in.
import { useState } from "react";
import { WEB_ORIGIN } from "@/config";
import { t } from "@/lib/i18n";
import { windowsApi } from "@/lib/windows";
import { forceReloadTreats, useTreatsView } from "@/stores/account/queries";
import { accountStore, useAccount } from "@/stores/account/store";
import { Card, ErrorLine, Field, Section, useFailure } from "./controls";

interface User {
  id?: string;
  name?: string;
  email?: string;
  image?: string | null;
  role?: string;
}

function Avatar({ user }: { user: User }) {
  const [failed, setFailed] = useState(false);
  const letter = (user.name ?? "").trim().charAt(0).toUpperCase() || "?";
  if (user.image && !failed) {
    return (
      <img
        className="control-panel-avatar"
        src={user.image}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span className="control-panel-avatar is-letter" aria-hidden="true">
      {letter}
    </span>
  );
}

function Identity({ user }: { user: User }) {
  return (
    <div className="control-panel-account-identity">
      <div className="control-panel-account-name">
        {user.name ?? ""}
        {user.role === "admin" ? " (Admin)" : ""}
      </div>
      <div className="control-panel-hint">{user.email ?? ""}</div>
    </div>
  );
}

function Treats() {
  const view = useTreatsView();
  const [run, error] = useFailure();
  if (view.kind === "hidden") return null;
  return (
    <>
      <hr className="control-panel-separator" />
      <Field label={t("account_treats_label")}>
        {view.kind === "loading" && <span>{t("account_treats_loading")}</span>}
        {view.kind === "error" && (
          <>
            <span className="control-panel-hint">{t("account_credits_unavailable")}</span>
            <button type="button" className="control-panel-soft-btn" onClick={() => void forceReloadTreats()}>
              {t("account_credits_retry")}
            </button>
          </>
        )}
        {view.kind === "ready" && (
          <>
            <span className="control-panel-treats-balance">{t("account_treats_balance", { count: view.balance })}</span>
            <button
              type="button"
              className="control-panel-soft-btn"
              onClick={() => run(() => windowsApi.openUrl(`${WEB_ORIGIN}/settings/credits`))}
            >
              {t("account_credits_manage_web")}
            </button>
            <ErrorLine text={error} />
          </>
        )}
      </Field>
    </>
  );
}

export function AccountCard() {
  const state = useAccount((s) => s.state);
  const busy = useAccount((s) => s.busy);
  const [run, error] = useFailure();
  const signIn = (key: string) => (
    <button
      type="button"
      className="control-panel-primary-btn"
      disabled={busy === "login"}
      onClick={() => run(() => accountStore.startLogin())}
    >
      {t(key)}
    </button>
  );
  const signOut = (
    <button
      type="button"
      className="control-panel-soft-btn"
      disabled={busy === "logout"}
      onClick={() => run(() => accountStore.signOut())}
    >
      {t("account_sign_out")}
    </button>
  );
  const user = (state.user ?? null) as User | null;
  return (
    <Section title={t("settings_section_account")}>
      <Card className="control-panel-account-card">
        <div className="control-panel-account-row" data-status={state.status}>
          {state.status === "signedOut" && (
            <>
              <p className="control-panel-hint">{t("account_signed_out_hint")}</p>
              {signIn("account_sign_in")}
            </>
          )}
          {state.status === "signingIn" && (
            <>
              <p className="control-panel-hint">{t("account_signing_in")}</p>
              {signIn("account_try_again")}
              <button
                type="button"
                className="control-panel-soft-btn"
                onClick={() => run(() => accountStore.cancelLogin())}
              >
                {t("account_cancel_sign_in")}
              </button>
            </>
          )}
          {state.status === "signedIn" && user && (
            <>
              <Avatar user={user} />
              <Identity user={user} />
              {signOut}
            </>
          )}
          {state.status === "offlinePendingVerification" && (
            <>
              <p className="control-panel-hint">{t("account_offline_pending")}</p>
              {user && <Identity user={user} />}
              {signOut}
            </>
          )}
          {state.status === "error" && (
            <>
              <p className="control-panel-error" role="alert">
                {typeof state.message === "string" ? state.message : ""}
              </p>
              {state.recoverable === true && signIn("account_try_again")}
            </>
          )}
        </div>
        <ErrorLine text={error} />
        {state.status === "signedIn" && <Treats />}
      </Card>
    </Section>
  );
}
