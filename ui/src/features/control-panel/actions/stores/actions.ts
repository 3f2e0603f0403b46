// The actions tab's own state for the focus pet: the teach request in flight, the payment hint
// and the last teach error (all reset when the focus pet changes), and teaching an action.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "@/lib/errorText";
import { REFRESH_CREDITS_EVENT } from "@/stores/account/queries";
import { actionsApi, type ActionsApi, type TeachActionArgs } from "@/stores/library/actionsApi";
import { actionStateKey, actionStateStore, type ActionState, type ActionStateStoreApi } from "@/stores/library/store";
import {
  isBusyPhase,
  paymentHintOfError,
  reconcilePaymentHint,
  TEACH_FALLBACK,
  type PaymentHint,
} from "@/features/control-panel/actions/utils/actions";

export interface ActionsTabState {
  petId: string | null;
  inFlight: string | null;
  /** The mode the request in flight was sent with ("" when none was given). */
  inFlightMode: string | null;
  paymentHint: PaymentHint | null;
  teachError: string | null;
}

export interface ActionsTabDeps {
  api: Pick<ActionsApi, "teachAction">;
  states: Pick<ActionStateStoreApi, "applyActionState" | "getState">;
  /** Sends a page event ("tovalin:refresh-account-credits"). */
  dispatch(event: string): void;
}

export type ActionsTabStoreApi = StoreApi<ActionsTabState> & {
  /** Makes `petId` the focus pet; a change resets the in-flight mark, the hint and the error. */
  focus(petId: string | null): void;
  setPaymentHint(hint: PaymentHint | null): void;
  /** Follows the treats balance once it is known (null while it is not). */
  reconcile(balance: number | null): void;
  teach(petId: string | null, key: string, opts?: Pick<TeachActionArgs, "mode" | "forceNew">): Promise<void>;
};

const isState = (v: unknown): v is ActionState =>
  !!v &&
  typeof v === "object" &&
  typeof (v as ActionState).petId === "string" &&
  typeof (v as ActionState).actionKey === "string" &&
  typeof (v as ActionState).phase === "string";

export function createActionsTabStore(deps: ActionsTabDeps): ActionsTabStoreApi {
  const store = createStore<ActionsTabState>(() => ({
    petId: null,
    inFlight: null,
    inFlightMode: null,
    paymentHint: null,
    teachError: null,
  }));
  // a teach answered after the focus pet changed belongs to no one on show
  let focusRun = 0;

  function focus(petId: string | null): void {
    if (store.getState().petId === petId) return;
    focusRun++;
    store.setState({ petId, inFlight: null, inFlightMode: null, paymentHint: null, teachError: null });
  }

  async function teach(
    petId: string | null,
    key: string,
    { mode = null, forceNew = null }: Pick<TeachActionArgs, "mode" | "forceNew"> = {},
  ): Promise<void> {
    if (!petId) return;
    const phase = deps.states.getState().byKey[actionStateKey(petId, key)]?.phase;
    if (isBusyPhase(phase) || store.getState().inFlight === key) return;
    const run = focusRun;
    store.setState({ inFlight: key, inFlightMode: mode ?? "", paymentHint: null, teachError: null });
    try {
      const reply = await deps.api.teachAction({ petId, actionKey: key, mode, forceNew });
      if (isState(reply)) deps.states.applyActionState(reply);
      if (mode === "real" || mode === null) deps.dispatch(REFRESH_CREDITS_EVENT);
    } catch (err) {
      if (run === focusRun) {
        const hint = paymentHintOfError(err);
        if (hint) store.setState({ paymentHint: hint });
        else store.setState({ teachError: errorText(err, TEACH_FALLBACK) });
      }
    } finally {
      if (run === focusRun && store.getState().inFlight === key) store.setState({ inFlight: null, inFlightMode: null });
    }
  }

  return Object.assign(store, {
    focus,
    teach,
    setPaymentHint: (paymentHint: PaymentHint | null) => store.setState({ paymentHint }),
    reconcile: (balance: number | null) => {
      const { paymentHint } = store.getState();
      const next = reconcilePaymentHint(paymentHint, balance);
      if (next !== paymentHint) store.setState({ paymentHint: next });
    },
  });
}

export const actionsTabStore = createActionsTabStore({
  api: actionsApi,
  states: actionStateStore,
  dispatch: (event) => window.dispatchEvent(new Event(event)),
});

export function useActionsTab<T>(selector: (s: ActionsTabState) => T): T {
  return useStore(actionsTabStore, selector);
}
