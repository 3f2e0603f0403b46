import { describe, expect, it } from "vitest";
import { errorText, isNotSignedIn, isPaymentRequired } from "./errorText";

const F = "Could not load.";

describe("service-error texts", () => {
  it.each([
    [{ kind: "notSignedIn" }, /^Sign in to teach this action\./],
    [{ kind: "accountChanged" }, "Account changed. Refresh to load your pets."],
    [{ kind: "network" }, "Network error. Check your connection and try again."],
    [{ kind: "invalidResponse" }, `${F} (unexpected server response)`],
    [{ kind: "adoptedCatalogPet" }, /^This adopted catalog pet uses saved MP4 URLs only\./],
    [{ kind: "blocked" }, "Update the app to load extended actions from the server."],
    [{ kind: "paymentRequired", required_credits: 3, balance: 1 }, "Complete payment on the web to generate actions."],
    [{ kind: "http", status: 402 }, "Complete payment on the web to generate actions."],
    [{ kind: "http", status: 401 }, "Your session expired. Sign in again, then retry Teach."],
    [
      { kind: "http", status: 404 },
      `${F} (HTTP 404). Deploy the latest web worker or point debug builds at local web via TOVALIN_WEB_API_ORIGIN.`,
    ],
    [{ kind: "http", status: 503 }, `${F} (HTTP 503)`],
    [{ kind: "somethingNew", message: "told" }, "told"],
    [new Error("thrown"), "thrown"],
    ["Command get_account_state not found", "Command get_account_state not found"],
    ["", F],
    [null, F],
    [42, F],
  ])("%j", (err, expected) => {
    if (expected instanceof RegExp) expect(errorText(err, F)).toMatch(expected);
    else expect(errorText(err, F)).toBe(expected);
  });

  it.each([
    [{ kind: "paymentRequired" }, true, false],
    [{ kind: "http", status: 402 }, true, false],
    ["Complete payment on the web to generate actions.", true, false],
    [{ kind: "http", status: 401 }, false, true],
    [{ kind: "notSignedIn" }, false, true],
    ["notSignedIn", false, false],
  ])("%j: payment %s, not signed in %s", (err, payment, notSignedIn) => {
    expect(isPaymentRequired(err)).toBe(payment);
    expect(isNotSignedIn(err)).toBe(notSignedIn);
  });
});
