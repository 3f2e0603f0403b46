// The account: its state, sign-in and sign-out, credits, entitlements and the premium pack.
import { bridge, registerMockReplies, type Bridge } from "@/lib/bridge";

export interface AccountState {
  status: string;
  [member: string]: unknown;
}

export interface PremiumCheckoutArgs {
  petId?: string | null;
  petName?: string | null;
  premiumPetCount?: number | null;
}

export const MOCK_CHECKOUT_URL = "https://example.invalid/tovalin/checkout";

export function createAccountApi({ call, listen }: Bridge = bridge) {
  return {
    getAccountState: () => call<AccountState>("get_account_state"),
    startAccountLogin: () => call<void>("start_account_login"),
    cancelAccountLogin: () => call<void>("cancel_account_login"),
    signOutAccount: () => call<void>("sign_out_account"),
    getAccountCredits: (forceRefresh?: boolean | null) =>
      call<Record<string, unknown>>("get_account_credits", { forceRefresh: forceRefresh ?? null }),
    getAccountEntitlements: (forceRefresh?: boolean | null) =>
      call<Record<string, unknown>>("get_account_entitlements", { forceRefresh: forceRefresh ?? null }),
    getPremiumPackPlan: () => call<Record<string, unknown>>("get_premium_pack_plan"),
    createPremiumPackCheckout: (args: PremiumCheckoutArgs = {}) =>
      call<{ url: string }>("create_premium_pack_checkout", {
        petId: args.petId ?? null,
        petName: args.petName ?? null,
        premiumPetCount: args.premiumPetCount ?? null,
      }),
    onAccountStateChanged: (h: (state: AccountState) => void) => listen("account-state-changed", h),
  };
}

export type AccountApi = ReturnType<typeof createAccountApi>;
export const accountApi = createAccountApi();

registerMockReplies({
  get_account_state: () => ({ status: "signedOut" }),
  get_account_credits: () => ({ uiVisible: false }),
  get_account_entitlements: () => ({ premium: false }),
  get_premium_pack_plan: () => ({ priceLabel: "$19.99", available: true }),
  create_premium_pack_checkout: () => ({ url: MOCK_CHECKOUT_URL }),
});
