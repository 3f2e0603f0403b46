// One line of text for any failure a page shows: a back-end error text, an error object's
// message, or a structured service error turned into words; otherwise the caller's fallback.

export const PAYMENT_REQUIRED_TEXT = "Complete payment on the web to generate actions.";

interface ServiceError {
  kind: string;
  status?: number;
  message?: string;
}

function isServiceError(err: unknown): err is ServiceError {
  return !!err && typeof err === "object" && typeof (err as { kind?: unknown }).kind === "string";
}

function serviceErrorText(err: ServiceError, fallback: string): string | null {
  switch (err.kind) {
    case "notSignedIn":
      return "Sign in to teach this action. If this is a catalog pet, sign in and use Refresh on Pets first so Teach can install from the catalog without cloud generation.";
    case "accountChanged":
      return "Account changed. Refresh to load your pets.";
    case "network":
      return "Network error. Check your connection and try again.";
    case "invalidResponse":
      return `${fallback} (unexpected server response)`;
    case "adoptedCatalogPet":
      return "This adopted catalog pet uses saved MP4 URLs only. Refresh Pets while online, then try Teach again.";
    case "blocked":
      return "Update the app to load extended actions from the server.";
    case "paymentRequired":
      return PAYMENT_REQUIRED_TEXT;
    case "http":
      if (err.status === 402) return PAYMENT_REQUIRED_TEXT;
      if (err.status === 401) return "Your session expired. Sign in again, then retry Teach.";
      if (err.status === 404) {
        return `${fallback} (HTTP 404). Deploy the latest web worker or point debug builds at local web via TOVALIN_WEB_API_ORIGIN.`;
      }
      return `${fallback} (HTTP ${String(err.status)})`;
    default:
      return null;
  }
}

/** The text shown for a failure; `fallback` when the value says nothing. */
export function errorText(err: unknown, fallback: string): string {
  if (isServiceError(err)) {
    const text = serviceErrorText(err, fallback);
    if (text !== null) return text;
  }
  if (err instanceof Error) return err.message || fallback;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message || fallback;
  }
  if (typeof err === "string" && err !== "") return err;
  return fallback;
}

export function isPaymentRequired(err: unknown): boolean {
  if (isServiceError(err)) return err.kind === "paymentRequired" || (err.kind === "http" && err.status === 402);
  return err === PAYMENT_REQUIRED_TEXT;
}

/** A not-signed-in failure: kind "notSignedIn", or an HTTP 401. */
export function isNotSignedIn(err: unknown): boolean {
  return isServiceError(err) && (err.kind === "notSignedIn" || (err.kind === "http" && err.status === 401));
}
