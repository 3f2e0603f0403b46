/*
 * Creates the random values and the page address for a browser sign-in and runs one attempt up to
 * the opening of the browser. start_account_login advances the account generation, opens a
 * loopback socket, hands it to a detached listener thread and then shows the page with the state
 * and the hash of the verifier. The verifier itself stays in the process until the listener's
 * callback passes it to the code exchange. The generation ties the thread, its callback and the
 * exchange to this one attempt.
 */
#include "auth/flow.hpp"

#include <sodium.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "auth/account_api.hpp"
#include "auth/session.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/percent_encoding.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "platform/url_opener.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// Runs before each use of libsodium here, and call_once keeps concurrent callers to one
// initialisation. sodium_init returns 1 when the library was already set up, so only a negative
// result is fatal.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) fatal("libsodium could not be initialised");
    });
}

}  // namespace

std::string random_state_string(std::size_t length) {
    ensure_sodium();
    constexpr std::uint64_t kSize = kUnreserved.size();
    // The largest multiple of 66 that fits; values at or above it are drawn again.
    constexpr std::uint64_t kLimit = UINT64_MAX - (UINT64_MAX % kSize);
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint64_t value = 0;
        randombytes_buf(&value, sizeof value);
        // Dividing 2^64 by 66 leaves 16, so the 16 highest values are redrawn. Keeping them would
        // make the first 16 characters of the alphabet slightly more likely than the rest.
        if (value >= kLimit) continue;
        out += kUnreserved[value % kSize];
    }
    return out;
}

std::string pkce_challenge(std::string_view verifier) {
    ensure_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    // The length macro counts the terminating zero: 43 characters plus one for a 32-byte digest.
    // The return below relies on that zero to find the end of the string.
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return encoded;
}

// Only state and challenge are escaped. The origin is pasted in as given, so it must not end in a
// slash, and the fixed S256 must stay in step with the hash used by pkce_challenge.
std::string sign_in_page_url(std::string_view web_origin, std::string_view state, std::string_view challenge,
                             std::uint16_t port) {
    return fmt::format(
        "{}/auth/tauri?client_id=tovalin-tauri&state={}&code_challenge={}&code_challenge_method=S256"
        "&port={}",
        web_origin, percent_encode_unreserved(state), percent_encode_unreserved(challenge), port);
}

asio::awaitable<Status> start_account_login(App& app) {
    CO_TRY(require_current_version(app));
    auto& auth = auth_controller(app);
    // The old attempt is cancelled and the generation moved on before anything new exists, so a
    // late callback from it fails its generation check.
    auth.cancel_active_login();
    std::uint64_t generation = advance_account_generation(app, auth);
    debug_eprint(fmt::format("start_account_login generation={}", generation));

    std::string state = random_state_string(48);
    // Shared, because the callback below must be copyable to fit a std::function and outlives this
    // coroutine.
    auto verifier = std::make_shared<const std::string>(random_state_string(64));
    std::string challenge = pkce_challenge(*verifier);

    auto socket = CO_TRY(open_loopback_listener());
    debug_eprint(fmt::format("callback listener on 127.0.0.1:{} generation={} expected_state={}", socket.port,
                             generation, log_preview(state)));

    // The listener holds the session weakly: once the application is gone its report does nothing.
    std::weak_ptr<AuthLink> link = auth.link();
    SignInListener listener;
    listener.expected_state = state;
    listener.cancel = std::make_shared<std::atomic<bool>>(false);
    listener.is_current = [link](std::uint64_t g) {
        auto held = link.lock();
        return held && held->controller->is_current_account_generation(g);
    };
    // Runs on the listener's thread. It checks the generation again and only spawns the exchange
    // on the run time, so the thread can end without waiting for it.
    listener.on_callback = [link, verifier](std::uint64_t g, CallbackOutcome outcome) {
        auto held = link.lock();
        if (!held || !held->controller->is_current_account_generation(g)) return;
        App& app = *held->app;
        app.runtime().spawn(exchange_sign_in_code(app, verifier, g, std::move(outcome)));
    };
    listener.generation = generation;
    listener.socket = socket;
    listener.deadline = auth.timings().listener_deadline;
    listener.read_timeout = auth.timings().callback_read_timeout;
    listener.poll_interval = auth.timings().accept_poll;

    // Copied out first, since the listener is moved into the thread and the active login needs the
    // same flag.
    auto cancel = listener.cancel;
    try {
        // A started thread owns the descriptor and closes it. LoopbackSocket has no destructor, so
        // the catch branch must close it by hand.
        std::thread(run_sign_in_callback_listener, std::move(listener)).detach();
    } catch (const std::system_error& e) {
        ::close(socket.fd);
        co_return fail("Could not start local sign-in listener thread: {}", e.what());
    }
    auth.replace_active_login(ActiveLogin(cancel, generation));
    set_auth_snapshot(app, auth, AuthSnapshot::signing_in(std::string(kSigningInMessage)));

    std::string url = sign_in_page_url(app_service_origins(app).web_api, state, challenge, socket.port);
    debug_eprint(fmt::format("opening browser sign_in_url={}/auth/tauri?\u2026 state={} challenge={}",
                             app_service_origins(app).web_api, log_preview(state), log_preview(challenge)));
    auto* opener = app.try_state<platform::UrlOpener>();
    if (!opener) co_return fail("no URL opener");
    // The opener waits for xdg-open's verdict: off the run time's workers.
    auto open = [opener, url] { return opener->open(url); };
    auto opened = co_await app.runtime().blocking(std::move(open));
    if (!opened) co_return opened;
    co_return Status{};
}

}  // namespace tovalin
