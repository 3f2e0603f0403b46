#pragma once
// The account session: the state the pages show (AuthSnapshot), the bearer token of account
// requests, the account generation that fences late replies, the running browser sign-in, the
// account data caches, and the saved sign-in in the keychain.
//
// Lock order: the session gate first; under it "auth snapshot lock", "auth bearer lock",
// "auth active login lock" and the caches' locks, each for one read, swap or clear. Nothing is
// awaited while the gate is held; keychain calls made under it are bounded (about 5 s).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_data.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "platform/secret_store.hpp"

namespace tovalin {

class App;

struct SessionUser {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> image;
    std::optional<std::string> role;
    bool operator==(const SessionUser&) const = default;
};

// {"id","name","email","image" (null when none), "role" (only when present)}
Json write_session_user_json(const SessionUser& user);
// A JSON object with the required texts "id", "name", "email"; "image" and "role" may be
// missing or null; other members are ignored.
JsonResult<SessionUser> deserialize_session_user(const Json& value);

struct AuthSnapshot {
    enum class Status { signed_out, signing_in, signed_in, offline_pending_verification, error };
    Status status = Status::signed_out;
    std::string message;              // signing_in, error
    std::optional<SessionUser> user;  // signed_in (always), offline_pending_verification (maybe)
    bool recoverable = true;          // error

    static AuthSnapshot signed_out() { return {}; }
    static AuthSnapshot signing_in(std::string message) { return {Status::signing_in, std::move(message)}; }
    static AuthSnapshot signed_in(SessionUser user) { return {Status::signed_in, {}, std::move(user)}; }
    static AuthSnapshot offline_pending(std::optional<SessionUser> user = std::nullopt) {
        return {Status::offline_pending_verification, {}, std::move(user)};
    }
    static AuthSnapshot error(std::string message) { return {Status::error, std::move(message), {}, true}; }
    bool operator==(const AuthSnapshot&) const = default;
};

// {"status": …} followed by the variant's members; the payload of "account-state-changed".
Json write_auth_snapshot_json(const AuthSnapshot& snapshot);

inline constexpr std::string_view kAccountStateChangedEvent = "account-state-changed";
inline constexpr std::string_view kSigningInMessage = "Waiting for your browser to finish sign-in\u2026";

// The keychain item of the bearer token. A development build keeps its own item so it never
// touches a real sign-in.
platform::SecretItem bearer_token_entry();

// Time limits of the session; tests shorten them.
struct AuthTimings {
    std::chrono::milliseconds listener_deadline{std::chrono::seconds(600)};
    std::chrono::milliseconds callback_read_timeout{std::chrono::seconds(5)};
    std::chrono::milliseconds accept_poll{50};
    // A keychain call made under the session gate, and one made elsewhere (long enough to
    // answer the keyring's password prompt).
    std::chrono::milliseconds keychain_under_gate{std::chrono::seconds(5)};
    std::chrono::milliseconds keychain_elsewhere{std::chrono::seconds(60)};
    // A write to a locked keyring waits this long for the person to answer its unlock prompt.
    std::chrono::milliseconds keychain_unlock_prompt{std::chrono::minutes(3)};
    std::chrono::milliseconds verification_limit{std::chrono::seconds(10)};
};

// The running browser sign-in. Dropping it raises its cancel flag; its listener thread was
// detached when it started and ends by itself.
class ActiveLogin {
public:
    ActiveLogin(std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t generation)
        : m_cancel(std::move(cancel)), m_generation(generation) {}
    ~ActiveLogin() {
        if (m_cancel) m_cancel->store(true, std::memory_order_seq_cst);
    }
    ActiveLogin(ActiveLogin&&) = default;
    ActiveLogin& operator=(ActiveLogin&& other) noexcept {
        if (this != &other) {
            if (m_cancel) m_cancel->store(true, std::memory_order_seq_cst);
            m_cancel = std::move(other.m_cancel);
            m_generation = other.m_generation;
        }
        return *this;
    }
    std::uint64_t generation() const { return m_generation; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::uint64_t m_generation;
};

class AuthController;

// What a sign-in listener keeps of the session: it outlives neither the application nor the
// controller, and a callback that arrives later finds the link expired and does nothing.
struct AuthLink {
    App* app;
    AuthController* controller;
};

class AuthController {
public:
    explicit AuthController(
        AuthTimings timings = {}, platform::SecretItem keychain_item = bearer_token_entry(),
        MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });
    ~AuthController();
    AuthController(const AuthController&) = delete;
    AuthController& operator=(const AuthController&) = delete;

    std::mutex& session_gate() { return m_session_gate; }

    AuthSnapshot auth_snapshot() const;
    std::optional<std::string> current_bearer_token() const;
    // Callers hold the session gate.
    void set_bearer_token(std::optional<std::string> token);
    void store_snapshot(AuthSnapshot snapshot);

    std::uint64_t account_generation() const { return m_generation.load(std::memory_order_seq_cst); }
    bool is_current_account_generation(std::uint64_t generation) const { return generation == account_generation(); }
    // Adds one; returns the value after the addition.
    std::uint64_t bump_account_generation() { return m_generation.fetch_add(1, std::memory_order_seq_cst) + 1; }

    void cancel_active_login();
    void finish_active_login(std::uint64_t generation);
    void replace_active_login(ActiveLogin login);
    bool has_active_login() const;

    AccountDataSlot<AccountCredits>& credits_cache() { return m_credits; }
    AccountDataSlot<AccountEntitlements>& entitlements_cache() { return m_entitlements; }

    const AuthTimings& timings() const { return m_timings; }
    const platform::SecretItem& keychain_item() const { return m_keychain_item; }

    // Token exchanges that have run to their end, whatever they decided (a test's sync point).
    std::uint64_t exchanges_finished() const { return m_exchanges_finished.load(); }
    void note_exchange_finished() { m_exchanges_finished.fetch_add(1); }

    // Set once when the controller is registered.
    void attach(App& app);
    std::weak_ptr<AuthLink> link() const { return m_link; }

private:
    AuthTimings m_timings;
    platform::SecretItem m_keychain_item;
    std::mutex m_session_gate;
    mutable std::mutex m_bearer_lock;
    std::optional<std::string> m_bearer;
    mutable std::mutex m_snapshot_lock;
    AuthSnapshot m_snapshot;
    std::atomic<std::uint64_t> m_generation{0};
    mutable std::mutex m_active_login_lock;
    std::optional<ActiveLogin> m_active_login;
    AccountDataSlot<AccountCredits> m_credits;
    AccountDataSlot<AccountEntitlements> m_entitlements;
    std::shared_ptr<AuthLink> m_link;
    std::atomic<std::uint64_t> m_exchanges_finished{0};
};

// Registers `controller` as the application's AuthController unless one is registered, and
// returns the one in place.
AuthController& manage_auth_controller(App& app, std::unique_ptr<AuthController> controller);
// The registered controller; a lookup before registration is a broken invariant.
AuthController& auth_controller(App& app);

// ---- publishing (callers hold the session gate unless the name says otherwise) ----

// Stores the state and queues "account-state-changed" to the main loop; moves the generation
// and empties the per-account caches when the signed-in identity changes (not towards
// signing in).
void publish_auth_snapshot(App& app, AuthController& auth, AuthSnapshot next);
// Takes the gate itself.
void set_auth_snapshot(App& app, AuthController& auth, AuthSnapshot next);
// Takes the gate itself: empties the private pet list cache and moves the generation.
std::uint64_t advance_account_generation(App& app, AuthController& auth);
// Empties the pet library's cache of the account's private pets (through its port).
void empty_private_pet_list(App& app);

// ---- the saved sign-in ----

// Reads the keychain item into the bearer token (nothing, or the error state on failure).
void load_saved_bearer_token(App& app, AuthController& auth);
// Writes the token to the keychain; the limit bounds the call ("Refusing to store an empty
// sign-in token." for a blank token).
Status save_bearer_token(App& app, AuthController& auth, std::string_view token, std::chrono::milliseconds limit);
// The local sign-out, under the gate: generation, running sign-in, caches, keychain item,
// bearer token, then "signedOut".
void clear_local_session(App& app, AuthController& auth);
// clear_local_session when `generation` is still current (checked under the gate); true when
// it ran.
bool clear_local_session_if_current(App& app, std::uint64_t generation);

}  // namespace tovalin
