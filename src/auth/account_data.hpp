#pragma once
// The account's credit balance and entitlements as the pages receive them, and the two
// one-entry caches that keep the last error-free answer for 30 seconds per web API origin
// and user. The caches read an injectable monotonic clock (steady_clock by default: it does
// not advance while the machine sleeps).
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace tovalin {

struct AccountCredits {
    bool ui_visible = false;
    std::optional<std::int64_t> balance;
    std::optional<std::string> error;
    bool operator==(const AccountCredits&) const = default;
};

struct AccountEntitlements {
    bool premium = false;
    std::optional<std::string> error;
    bool operator==(const AccountEntitlements&) const = default;
};

// {"uiVisible", "balance"?, "error"?}: absent members are left out, never null.
Json account_credits_json(const AccountCredits& credits);
// {"premium", "error"?}
Json account_entitlements_json(const AccountEntitlements& entitlements);

// The reply bodies of the two endpoints, read strictly: required members, exact types (a balance
// written with a fraction or an exponent is refused), no duplicate member, nothing after the
// object; other members are ignored.
struct CreditsApiBody {
    std::int64_t balance = 0;
    bool ui_visible = false;
};
JsonResult<CreditsApiBody> read_credits_body(std::string_view text);
struct EntitlementsApiBody {
    bool premium = false;
};
JsonResult<EntitlementsApiBody> read_entitlements_body(std::string_view text);

inline constexpr std::string_view kAccountNotSignedInText = "Not signed in.";

class App;

// The signed-in account's credit balance: served from the credits cache while fresh (unless
// `force_refresh`), otherwise asked of the web API with the bearer token; an answer that
// arrives after the account changed is dropped ("Account changed.").
asio::awaitable<Result<AccountCredits>> load_account_credits(App& app, bool force_refresh);
// The same for the entitlements and their cache. Adoption calls it with `force_refresh` true.
asio::awaitable<Result<AccountEntitlements>> load_account_entitlements(App& app, bool force_refresh);

inline constexpr std::chrono::seconds kAccountDataFreshFor{30};

template <class T>
class AccountDataSlot {
public:
    explicit AccountDataSlot(MonotonicClock clock) : m_clock(std::move(clock)) {}

    // A copy of the entry stored under exactly this origin and user, while it is at most 30 s old.
    std::optional<T> lookup(const std::string& origin, const std::string& user_id) const {
        std::lock_guard lock(m_mutex);
        if (!m_entry || m_entry->origin != origin || m_entry->user_id != user_id) return std::nullopt;
        if (m_clock() - m_entry->stored_at > kAccountDataFreshFor) return std::nullopt;
        return m_entry->value;
    }
    void store(std::string origin, std::string user_id, T value) {
        auto now = m_clock();
        std::lock_guard lock(m_mutex);
        m_entry = Entry{std::move(value), std::move(origin), std::move(user_id), now};
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_entry.reset();
    }
    bool empty() const {
        std::lock_guard lock(m_mutex);
        return !m_entry.has_value();
    }

private:
    struct Entry {
        T value;
        std::string origin;
        std::string user_id;
        std::chrono::steady_clock::time_point stored_at;
    };
    MonotonicClock m_clock;
    mutable std::mutex m_mutex;
    std::optional<Entry> m_entry;
};

}  // namespace tovalin
