// The payment block (amounts or "Not enough treats.", Buy Treats, what treats are) and the cost
// line shown above the teach button.
import { WEB_ORIGIN } from "@/config";
import { t } from "@/lib/i18n";
import { windowsApi } from "@/lib/windows";
import type { CostLine as CostLineValue, PaymentHint } from "@/features/control-panel/actions/utils/actions";

export const BUY_TREATS_URL = `${WEB_ORIGIN}/settings/credits`;

export const openSite = (url: string) => void windowsApi.openUrl(url).catch((err: unknown) => console.error(err));

function Amounts({ balance, required, warning }: { balance: number; required: number; warning?: boolean }) {
  return (
    <p className={`control-panel-actions-amounts${warning ? " is-warning" : ""}`}>
      {t("settings_actions_payment_required_amounts", { balance, required })}
    </p>
  );
}

export function PaymentBlock({ hint, hideAmounts = false }: { hint: PaymentHint | null; hideAmounts?: boolean }) {
  return (
    <div className="control-panel-actions-payment" role="group">
      {!hideAmounts &&
        (hint && hint.requiredCredits > 0 ? (
          <Amounts balance={hint.balance} required={hint.requiredCredits} />
        ) : (
          <p className="control-panel-error">{t("settings_actions_payment_required")}</p>
        ))}
      <button type="button" className="control-panel-primary-btn" onClick={() => openSite(BUY_TREATS_URL)}>
        {t("settings_actions_buy_treats")}
      </button>
      <p className="control-panel-hint">{t("settings_actions_treats_credits_equivalence")}</p>
    </div>
  );
}

export function CostLine({ line }: { line: CostLineValue }) {
  if (line === null) return null;
  if (line.kind === "amounts")
    return <Amounts balance={line.balance} required={line.required} warning={line.warning} />;
  return <p className="control-panel-hint">{t("settings_actions_teach_cost", { credits: line.credits })}</p>;
}
