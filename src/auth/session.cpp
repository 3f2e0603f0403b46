/*
 * Keeps the account session: it turns session values into JSON, holds the bearer token and the
 * state behind small locks, and saves or deletes the token in the keychain. Keychain work goes
 * through one helper that gives up after a time limit, so a locked keyring cannot hold up the
 * caller for good. State changes end in publish_auth_snapshot, which compares the old and new
 * identity, stores the state and queues the event for the pages. The functions that take the
 * session gate themselves must not be called with it held, since std::mutex is not recursive.
 */
#include "auth/session.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "app/app.hpp"
#include "auth/ports.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace {

JsonResult<std::string> read_text(const Json& value) {
    return json_read_string(value);
}

// Runs one keychain call on a thread of its own and waits at most `limit` for it. A call cut
// off is told to stop (a libsecret call is cancelled) and fails with a text naming the keyring.
template <class R>
R bounded_keychain_call(std::chrono::milliseconds limit, std::function<R(std::stop_token)> call) {
    // Owned by both the caller and the thread through a shared_ptr, so a call that ends after the
    // time limit still has somewhere to put its result.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> result;
        std::stop_source stop;
    };
    auto shared = std::make_shared<Shared>();
    // Detached because joining would wait for the call to end, however long it takes, and defeat
    // the limit.
    std::thread([shared, call = std::move(call)] {
        // The call runs before the mutex is taken. Holding it here would stop the waiting caller
        // from waking up at its limit.
        R result = call(shared->stop.get_token());
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate is tested before the first sleep, so a result stored before the wait began is
    // not missed, and a spurious wake-up does not end the wait.
    if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        shared->stop.request_stop();
        // Counted as a double so that parts of a second survive: 5000 ms prints as "5 s" and 1500
        // ms as "1.5 s".
        auto seconds = std::chrono::duration<double>(limit).count();
        return R(std::unexpected(fmt::format(
            "the keyring did not answer within {:g} s (it may be locked and waiting for its password)", seconds)));
    }
    return std::move(*shared->result);
}

platform::SecretStore& secret_store(App& app) {
    return app.state<platform::SecretStore>();
}

bool is_blank(std::string_view text) {
    return trim_unicode_whitespace(text).empty();
}

// The identity that the generation follows: only a confirmed session has one.
std::optional<std::string> identity(const AuthSnapshot& snapshot) {
    // The offline state may carry a user too, but yields no identity here, so going from signed in
    // to offline counts as a change of identity.
    if (snapshot.status == AuthSnapshot::Status::signed_in && snapshot.user) return snapshot.user->id;
    return std::nullopt;
}

}  // namespace

Json write_session_user_json(const SessionUser& user) {
    Json out = Json::object();
    out["id"] = user.id;
    out["name"] = user.name;
    out["email"] = user.email;
    out["image"] = opt_json(user.image);
    if (user.role) out["role"] = *user.role;
    return out;
}

JsonResult<SessionUser> deserialize_session_user(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct SessionUser"));
    auto record = TRY(JsonRecord::open(value, "SessionUser", {"id", "name", "email", "image", "role"}));
    SessionUser user;
    // TRY returns at the first member that fails, so the order of these reads decides which error
    // is reported when several are bad.
    auto id = TRY(record.required("id", read_text));
    auto name = TRY(record.required("name", read_text));
    auto email = TRY(record.required("email", read_text));
    auto image = TRY(record.optional("image", read_text));
    auto role = TRY(record.optional("role", read_text));
    return SessionUser{std::move(id), std::move(name), std::move(email), std::move(image), std::move(role)};
}

Json write_auth_snapshot_json(const AuthSnapshot& snapshot) {
    Json out = Json::object();
    switch (snapshot.status) {
        case AuthSnapshot::Status::signed_out:
            out["status"] = "signedOut";
            break;
        case AuthSnapshot::Status::signing_in:
            out["status"] = "signingIn";
            out["message"] = snapshot.message;
            break;
        case AuthSnapshot::Status::signed_in:
            out["status"] = "signedIn";
            // A missing user is written as null, which keeps the "user" member present in this
            // state.
            out["user"] = snapshot.user ? write_session_user_json(*snapshot.user) : Json(nullptr);
            break;
        case AuthSnapshot::Status::offline_pending_verification:
            out["status"] = "offlinePendingVerification";
            out["user"] = snapshot.user ? write_session_user_json(*snapshot.user) : Json(nullptr);
            break;
        case AuthSnapshot::Status::error:
            out["status"] = "error";
            out["message"] = snapshot.message;
            out["recoverable"] = snapshot.recoverable;
            break;
    }
    return out;
}

platform::SecretItem bearer_token_entry() {
#ifdef TOVALIN_DEV_BUILD
    // Loading, saving and deleting all use the item stored in the controller, by default this
    // pair. Changing either text leaves tokens saved under the old pair unread.
    return {"com.tovalin.desktop.dev", "session-bearer"};
#else
    return {"com.tovalin.desktop", "session-bearer"};
#endif
}

AuthController::AuthController(AuthTimings timings, platform::SecretItem keychain_item, MonotonicClock clock)
    : m_timings(timings), m_keychain_item(std::move(keychain_item)), m_credits(clock), m_entitlements(clock) {}

AuthController::~AuthController() {
    // The link goes first: a listener that tries to lock its weak_ptr from now on gets nothing.
    // Only then is the running sign-in told to stop.
    m_link.reset();
    cancel_active_login();
}

AuthSnapshot AuthController::auth_snapshot() const {
    std::lock_guard lock(m_snapshot_lock);
    return m_snapshot;
}

std::optional<std::string> AuthController::current_bearer_token() const {
    std::lock_guard lock(m_bearer_lock);
    return m_bearer;
}

void AuthController::set_bearer_token(std::optional<std::string> token) {
    std::lock_guard lock(m_bearer_lock);
    m_bearer = std::move(token);
}

void AuthController::store_snapshot(AuthSnapshot snapshot) {
    std::lock_guard lock(m_snapshot_lock);
    m_snapshot = std::move(snapshot);
}

void AuthController::cancel_active_login() {
    // Declared outside the locked block so that the old login is destroyed, and its cancel flag
    // raised, after the lock is released.
    std::optional<ActiveLogin> dropped;
    {
        std::lock_guard lock(m_active_login_lock);
        dropped.swap(m_active_login);
    }
}

void AuthController::finish_active_login(std::uint64_t generation) {
    std::optional<ActiveLogin> dropped;
    {
        std::lock_guard lock(m_active_login_lock);
        // The generation check keeps a finished login from dropping its successor: if login 3 ends
        // after login 4 took its place, nothing happens.
        if (m_active_login && m_active_login->generation() == generation) dropped.swap(m_active_login);
    }
}

void AuthController::replace_active_login(ActiveLogin login) {
    std::optional<ActiveLogin> dropped;
    {
        std::lock_guard lock(m_active_login_lock);
        dropped.swap(m_active_login);
        // Moving empties the source's flag pointer, so destroying the moved-from login does not
        // cancel the new one. Only the login swapped into `dropped` is cancelled.
        m_active_login.emplace(std::move(login));
    }
}

bool AuthController::has_active_login() const {
    std::lock_guard lock(m_active_login_lock);
    return m_active_login.has_value();
}

void AuthController::attach(App& app) {
    if (!m_link) m_link = std::make_shared<AuthLink>(AuthLink{&app, this});
}

AuthController& manage_auth_controller(App& app, std::unique_ptr<AuthController> controller) {
    AuthController& registered = app.manage(std::move(controller));
    // Harmless when a controller was already in place, because attach keeps an existing link and
    // the weak pointers made from it.
    registered.attach(app);
    return registered;
}

AuthController& auth_controller(App& app) {
    return app.state<AuthController>();
}

void empty_private_pet_list(App& app) {
    app.port<PrivatePetListCachePort>().clear_private_pet_list_cache();
}

void publish_auth_snapshot(App& app, AuthController& auth, AuthSnapshot next) {
    AuthSnapshot current = auth.auth_snapshot();
    // A new name or image for the same user id leaves the generation alone. Signed in as A to
    // signed out, or to signed in as B, moves it and empties the caches.
    if (identity(current) != identity(next)) {
        if (next.status != AuthSnapshot::Status::signing_in) auth.bump_account_generation();
        empty_private_pet_list(app);
        auth.entitlements_cache().clear();
    }
    // Built before `next` is moved into the store below, since the moved-from snapshot could no
    // longer be written out.
    Json payload = write_auth_snapshot_json(next);
    auth.store_snapshot(std::move(next));
    // Queued, never delivered inline: the main loop runs the posts in the order they were made
    // under the gate, so the pages see the states in stored order.
    app.shell().post([&app, payload = std::move(payload)] { app.emit(kAccountStateChangedEvent, payload); });
}

void set_auth_snapshot(App& app, AuthController& auth, AuthSnapshot next) {
    std::lock_guard gate(auth.session_gate());
    publish_auth_snapshot(app, auth, std::move(next));
}

std::uint64_t advance_account_generation(App& app, AuthController& auth) {
    std::lock_guard gate(auth.session_gate());
    empty_private_pet_list(app);
    return auth.bump_account_generation();
}

void load_saved_bearer_token(App& app, AuthController& auth) {
    auto& store = secret_store(app);
    platform::SecretItem item = auth.keychain_item();
    // The limit applies to each keychain call, not to the sum: with the default 60 s, opening and
    // reading can take up to 120 s together.
    auto limit = auth.timings().keychain_elsewhere;
    auto opened = bounded_keychain_call<Status>(
        limit, [&store, item](std::stop_token stop) { return store.open(item, std::move(stop)); });
    if (!opened) {
        set_auth_snapshot(app, auth, AuthSnapshot::error(opened.error()));
        return;
    }
    using ReadResult = Result<std::optional<std::string>>;
    auto read = bounded_keychain_call<ReadResult>(
        limit, [&store, item](std::stop_token stop) { return store.read(item, std::move(stop)); });
    if (!read) {
        set_auth_snapshot(app, auth,
                          AuthSnapshot::error(
                              fmt::format("Could not read saved sign-in from the system keychain: {}", read.error())));
        return;
    }
    // Stays empty for a missing or blank item, and storing it then clears the token in memory. The
    // failure paths above return earlier and leave that token as it was.
    std::optional<std::string> loaded;
    if (!read->has_value()) {
        debug_eprint("keychain: no saved bearer token");
    } else if (!is_blank(**read)) {
        debug_eprint("keychain: loaded bearer token");
        loaded = std::move(**read);
    }
    auth.set_bearer_token(std::move(loaded));
}

Status save_bearer_token(App& app, AuthController& auth, std::string_view token, std::chrono::milliseconds limit) {
    if (is_blank(token)) return fail("Refusing to store an empty sign-in token.");
    auto& store = secret_store(app);
    platform::SecretItem item = auth.keychain_item();
    auto opened = bounded_keychain_call<Status>(
        limit, [&store, item](std::stop_token stop) { return store.open(item, std::move(stop)); });
    if (!opened) return opened;
    // A locked keyring asks for its password first: the write waits while that prompt is open.
    auto locked = bounded_keychain_call<Result<bool>>(
        limit, [&store, item](std::stop_token stop) { return store.write_needs_unlock(item, std::move(stop)); });
    // The limit is only ever raised: 5 s becomes the default 180 s when the keyring is locked. If
    // the check itself fails, the caller's limit stays.
    if (locked && *locked) limit = std::max(limit, auth.timings().keychain_unlock_prompt);
    // The token is copied into the closure because the thread may still be writing after this
    // function has returned, when the caller's text may be gone.
    auto written =
        bounded_keychain_call<Status>(limit, [&store, item, secret = std::string(token)](std::stop_token stop) {
            return store.write(item, secret, std::move(stop));
        });
    if (!written) return fail("Could not save sign-in to the system keychain: {}", written.error());
    debug_eprint("keychain: saved bearer token");
    return {};
}

void clear_local_session(App& app, AuthController& auth) {
    // Moved first, so that replies requested earlier are already out of date during the slow
    // keychain step. Publishing at the end moves it again if a user was signed in: 7 becomes 8,
    // then 9.
    auth.bump_account_generation();
    auth.cancel_active_login();
    empty_private_pet_list(app);
    auth.credits_cache().clear();
    auth.entitlements_cache().clear();

    auto& store = secret_store(app);
    platform::SecretItem item = auth.keychain_item();
    auto limit = auth.timings().keychain_under_gate;
    // Opening and removing share one call and so one limit, which bounds the time the gate is held
    // here. The returned bool is not looked at: only an error counts as a failed deletion.
    auto removed = bounded_keychain_call<Result<bool>>(limit, [&store, item](std::stop_token stop) -> Result<bool> {
        TRY(store.open(item, stop));
        return store.remove(item, std::move(stop));
    });
    if (removed) {
        debug_eprint("keychain: cleared bearer token");
    } else {
        // The local sign-out stands; the next start loads the old token and verifies it again.
        append_native_trace(
            fmt::format("[auth] sign-out: the saved sign-in could not be deleted from the "
                        "keychain and stays there: {}",
                        removed.error()));
    }
    // Runs whether or not the keychain deletion worked, so the token in memory is gone before
    // "signedOut" is published.
    auth.set_bearer_token(std::nullopt);
    publish_auth_snapshot(app, auth, AuthSnapshot::signed_out());
}

bool clear_local_session_if_current(App& app, std::uint64_t generation) {
    auto& auth = auth_controller(app);
    std::lock_guard gate(auth.session_gate());
    // Compared under the same gate that the clearing runs under, so another holder of the gate
    // cannot switch accounts in between. A reply requested at generation 4 and arriving at 5
    // returns false and leaves the newer session alone.
    if (!auth.is_current_account_generation(generation)) return false;
    clear_local_session(app, auth);
    return true;
}

}  // namespace tovalin
