/*
 * Pins down how an API failure is shown and how reply records are read strictly. One error value
 * has separate forms: JSON with sorted members, a short text, and a message that may be worded
 * differently from that text. The readers take a record as an object or as an array in member
 * order, and report a mismatch with an exact text that other code or logs may show.
 */
#include "web_api/api_error.hpp"

#include <gtest/gtest.h>

#include "core/http/client.hpp"

namespace tovalin {
namespace {

TEST(ActionApiErrorForms, JsonAndText) {
    struct Row {
        ActionApiError error;
        const char* json;
        const char* text;
    };
    // An optional detail adds a `detail` member and a suffix after a colon; without it neither
    // appears. `payment_required` takes the required credits first and the balance second, but its
    // text puts the balance first: (10, 0) reads "0/10".
    const Row rows[] = {
        {ActionApiError::not_signed_in(), R"({"kind":"notSignedIn"})", "not signed in"},
        {ActionApiError::account_changed(), R"({"kind":"accountChanged"})", "account changed"},
        {ActionApiError::network(), R"({"kind":"network"})", "network error"},
        {ActionApiError::network("dns"), R"({"detail":"dns","kind":"network"})", "network error: dns"},
        {ActionApiError::http(404), R"({"kind":"http","status":404})", "HTTP 404"},
        {ActionApiError::http(500, "boom"), R"({"detail":"boom","kind":"http","status":500})", "HTTP 500: boom"},
        {ActionApiError::payment_required(10, 0), R"({"balance":0,"kind":"paymentRequired","required_credits":10})",
         "payment required (0/10)"},
        {ActionApiError::invalid_response(), R"({"kind":"invalidResponse"})", "invalid response"},
        {ActionApiError::update_required(), R"({"kind":"blocked"})", "update required"},
        {ActionApiError::adopted_catalog_pet(), R"({"kind":"adoptedCatalogPet"})",
         "adopted catalog pets use local action URLs only"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pet_action_api_error_json(row.error).dump(), row.json);
        EXPECT_EQ(action_api_error_text(row.error), row.text);
    }
    EXPECT_EQ(action_api_error_message(ActionApiError::not_signed_in()), "Not signed in.");
    EXPECT_EQ(action_api_error_message(ActionApiError::http(404)), "HTTP 404");
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    // A code without a known phrase gives an empty string and not an error.
    EXPECT_EQ(http_reason_phrase(299), "");
}

TEST(StrictJson, RecordsInObjectAndArrayForm) {
    auto envelope = read_api_envelope_text(R"({"other":{"x":[1]},"data":{"id":"t"}})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ((*envelope)["id"], "t");
    EXPECT_EQ(read_api_envelope_text(R"({"other":1})").error().message, "missing field `data`");
    // Here the text is read directly, so a repeated member is refused; it does not fall back to
    // the last value.
    EXPECT_EQ(read_api_envelope_text(R"({"data":1,"data":2})").error().message, "duplicate field `data`");
    EXPECT_TRUE(read_api_envelope_text(R"([5])"));
    EXPECT_EQ(read_api_envelope_text(R"([])").error().message,
              "invalid length 0, expected struct ApiEnvelope with 1 element");
    // By position the first number is the required credits and the second the balance, the same
    // order as in `payment_required`.
    auto pay = read_payment_required_body(R"([3, 4])");
    ASSERT_TRUE(pay);
    EXPECT_EQ(pay->required_credits, 3);
    EXPECT_EQ(pay->balance, 4);
    EXPECT_EQ(read_payment_required_body("[]").error().message,
              "invalid length 0, expected struct PaymentRequiredResponseBody with 2 elements");
    // Sorting reaches nested objects too: `d` before `c` comes out as `c` before `d`.
    EXPECT_EQ(json_sorted_compact(Json{{"b", 1}, {"a", Json{{"d", 1}, {"c", 2}}}}), R"({"a":{"c":2,"d":1},"b":1})");
}

}  // namespace
}  // namespace tovalin
