/*
 * Talks to the account service: exchanges a sign-in code for a token, checks a saved token at
 * start-up, and signs out. The coroutines send the requests, the read_* functions turn replies
 * into plain values without touching shared state, and the outcome is then applied to the
 * AuthController. Its session gate guards the token and the published snapshot, and is released
 * before each network wait. Since the account can change during such a wait, a coroutine notes the
 * account generation beforehand and drops its result if the generation has moved on.
 */
#include "auth/account_api.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "web_api/api_error.hpp"
#include "web_api/service_origins.hpp"
#include "window/control_panel_navigation.hpp"

namespace tovalin {

namespace {

// The first `count` characters of a text.
std::string first_characters(std::string_view text, std::size_t count) {
    // Characters are UTF-8 code points: each step takes one byte, then the continuation bytes
    // (10xxxxxx) after it. For "éa" and a count of 1, i goes to 1, skips the second byte of é and
    // stops at 2, so the cut does not split a character.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

// Runs a blocking job on the blocking pool and waits at most `limit`; nullopt when the limit
// came first (the job's result is then dropped when it arrives).
template <class R>
asio::awaitable<std::optional<R>> blocking_with_limit(Runtime& runtime, std::function<R()> job,
                                                      std::chrono::milliseconds limit) {
    using Signature = void(std::exception_ptr, std::optional<R>);
    // use_awaitable rethrows a non-null exception_ptr and otherwise returns the second argument as
    // the result of co_await.
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [&runtime, job = std::move(job), limit](auto handler) mutable {
            using Handler = decltype(handler);
            // Shared by the timer's handler and the pool job, which run on different threads. Each
            // holds a reference, so the state outlives whichever finishes first.
            struct Race {
                std::atomic<bool> finished{false};
                std::optional<Handler> handler;
                asio::any_io_executor executor;
                asio::steady_timer timer;
                Race(Handler h, asio::any_io_executor exec) : handler(std::move(h)), executor(exec), timer(exec) {}
                void complete(std::optional<R> value) {
                    // The exchange lets exactly one side through. The loser must not go further,
                    // because the handler has already been moved out.
                    if (finished.exchange(true)) return;
                    // Posted, so that the coroutine resumes on its own executor and not on the
                    // pool thread that ran the job.
                    asio::post(executor, [h = std::move(*handler), value = std::move(value)]() mutable {
                        std::move(h)(nullptr, std::move(value));
                    });
                }
            };
            auto executor = asio::get_associated_executor(handler, runtime.executor());
            auto race = std::make_shared<Race>(std::move(handler), executor);
            race->timer.expires_after(limit);
            // The error code can be ignored: the cancel below is issued only after the job's
            // complete() has set `finished`, so this call then does nothing.
            race->timer.async_wait([race](const std::error_code&) { race->complete(std::nullopt); });
            asio::post(runtime.blocking_pool(), [race, job = std::move(job)]() mutable {
                race->complete(job());
                // A timer must not be used from two threads at once, so the cancel goes through
                // its executor. It also frees the shared state without waiting out the rest of the
                // limit.
                asio::post(race->executor, [race] { race->timer.cancel(); });
            });
        },
        asio::use_awaitable);
}

HttpResult send_on_pool_blocking(const HttpRequest& request) {
    return request.send();
}

// Step 10 of an exchange: the error state, unless the attempt is no longer current.
void fail_sign_in(App& app, AuthController& auth, std::uint64_t generation, std::string message) {
    // An older attempt must not put its error over the state of a newer one. The callers here hold
    // no session gate when they call this.
    if (!auth.is_current_account_generation(generation)) return;
    set_auth_snapshot(app, auth, AuthSnapshot::error(std::move(message)));
    auth.finish_active_login(generation);
}

}  // namespace

namespace {

// A bearer token travels in the Authorization header of every account call: one with a
// control character, or past what servers take in a header, would fail every one of them.
constexpr std::size_t kMaxTokenBytes = 8 * 1024;

bool token_fits_a_header(std::string_view token) {
    // 8192 bytes pass and 8193 do not. Tab counts as a control character here, while bytes from
    // 0x80 up are accepted.
    if (token.size() > kMaxTokenBytes) return false;
    for (char c : token) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

}  // namespace

// Reads the replacement token that a reply may carry. No value means that the caller keeps the
// token it has, so an unusable header is ignored and does not fail the reply.
std::optional<std::string> fresh_token_header(const HeaderMap& headers) {
    const std::string* value = header_value(headers, "set-auth-token");
    if (!value || value->size() > kMaxTokenBytes) return std::nullopt;
    for (char c : *value) {
        auto b = static_cast<unsigned char>(c);
        // Stricter than token_fits_a_header for high bytes, but tab is allowed: only tab and
        // printable ASCII pass.
        if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
    }
    // Trimming only tests for a blank value; the token is returned as it was received.
    if (trim_unicode_whitespace(*value).empty()) return std::nullopt;
    return *value;
}

std::string http_status_text(std::uint16_t status) {
    auto phrase = http_reason_phrase(status);
    if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, phrase);
}

Result<SignedInAccount> read_token_exchange_reply(const HttpResult& result, std::string_view url,
                                                  std::string_view origin) {
    // At the send stage there is no HTTP status to report. A failure at a later stage still
    // carries one, which is used below.
    if (!result && result.error().stage == HttpFailure::Stage::send)
        return fail("Network error while signing in ({}): {}. Is {} reachable?", url, result.error().message, origin);
    std::uint16_t status = result ? result->status : result.error().status;
    if (!is_success(status)) {
        std::string text = result ? utf8_lossy(result->body) : std::string();
        debug_eprint(fmt::format("token exchange failed: HTTP {} body={}", http_status_text(status),
                                 first_characters(text, 300)));
        // The text shown is chosen in order: the "message" string of a JSON object, then the first
        // 200 characters of any other non-blank body, then a general hint. A body that could not
        // be read counts as empty and ends at the hint.
        if (auto parsed = parse_json_strict(text); parsed && parsed->is_object()) {
            auto message = parsed->find("message");
            if (message != parsed->end() && message->is_string())
                return fail("Sign-in failed (HTTP {}): {}", http_status_text(status), message->get<std::string>());
        }
        if (!trim_unicode_whitespace(text).empty())
            return fail("Sign-in failed (HTTP {}): {}", http_status_text(status), first_characters(text, 200));
        return fail("Sign-in failed (HTTP {}). Check your connection to the Tovalin production API ({}).",
                    http_status_text(status), origin);
    }
    // Reached when the status was a success but the body could not be read, so there is no token
    // to use.
    if (!result) return fail("Unexpected sign-in response: {}", result.error().message);
    auto header_token = fresh_token_header(result->headers);
    auto envelope = read_json_record_text(result->body, [](const Json& value) -> JsonResult<SignedInAccount> {
        if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct TokenEnvelope"));
        auto record = TRY(JsonRecord::open(value, "TokenEnvelope", {"token", "user"}));
        auto token = TRY(record.required("token", json_read_string));
        auto user = TRY(record.required("user", deserialize_session_user));
        return SignedInAccount{std::move(token), std::move(user)};
    });
    if (!envelope) return fail("Unexpected sign-in response: {}", json_error_text(envelope.error()));
    // The header's token takes precedence over the one in the body.
    if (header_token) envelope->bearer = std::move(*header_token);
    // A token from the body has not been checked yet, so the check is made on whichever token was
    // chosen.
    if (!token_fits_a_header(envelope->bearer))
        return fail(
            "Unexpected sign-in response: the token cannot be sent in a header (control characters, or "
            "longer than {} bytes)",
            kMaxTokenBytes);
    return std::move(*envelope);
}

// Sorts a reply into three outcomes. A user in a success reply confirms the session; a success
// without a user, or a 401, rejects it. Everything else, such as a 500 or a body that does not
// parse, stays unverified, so that a server fault does not sign the user out.
SessionCheck read_session_reply(const HttpResult& result) {
    SessionCheck check;
    if (!result) return check;  // no reply, or a body that could not be read: unverified
    const HttpResponse& reply = *result;
    if (is_success(reply.status)) {
        check.fresh_token = fresh_token_header(reply.headers);
        auto envelope =
            read_json_record_text(reply.body, [](const Json& value) -> JsonResult<std::optional<SessionUser>> {
                if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct SessionEnvelope"));
                auto record = TRY(JsonRecord::open(value, "SessionEnvelope", {"user"}));
                return record.optional("user", deserialize_session_user);
            });
        if (!envelope) return check;
        if (!envelope->has_value()) {
            debug_eprint("get-session: empty session");
            check.kind = SessionCheck::Kind::rejected;
            return check;
        }
        debug_eprint(fmt::format("get-session ok user_id={} email={}", (*envelope)->id, (*envelope)->email));
        check.kind = SessionCheck::Kind::confirmed;
        check.user = std::move(**envelope);
        return check;
    }
    if (reply.status == 401) {
        debug_eprint("get-session: HTTP 401 (signed out)");
        check.kind = SessionCheck::Kind::rejected;
        return check;
    }
    debug_eprint(fmt::format("get-session failed: HTTP {}", http_status_text(reply.status)));
    return check;
}

// Checks the saved token with the server and publishes the result. The gate is taken twice, to
// read the token and to apply the answer, and not held in between, because the wait can last up to
// the verification limit.
asio::awaitable<void> verify_startup_session(App& app, std::shared_ptr<StartupSessionCheck> fence) {
    auto& auth = auth_controller(app);
    std::string token;
    std::uint64_t generation = 0;
    {
        std::lock_guard gate(auth.session_gate());
        if (fence && fence->abandoned) co_return;
        auto bearer = auth.current_bearer_token();
        if (!bearer) {
            publish_auth_snapshot(app, auth, AuthSnapshot::signed_out());
            co_return;
        }
        token = *bearer;
        generation = auth.account_generation();
        // Records what is being checked, so that abandon_startup_session_check can tell whether
        // the account has changed since.
        if (fence) {
            fence->generation = generation;
            fence->token = token;
        }
    }
    std::string url = app_service_origins(app).api_url("/api/auth/get-session");
    debug_eprint(fmt::format("GET {} bearer={}", url, log_preview(token)));
    HttpRequest request = request_from_url(http_client_for(HttpPurpose::account_api, url), "GET", url);
    request.header("Authorization", fmt::format("Bearer {}", token));

    // The job gets its own copy of the request: after the limit this coroutine goes on and may end
    // while the job is still sending.
    std::function<HttpResult()> send = [request] { return send_on_pool_blocking(request); };
    auto reply =
        co_await blocking_with_limit<HttpResult>(app.runtime(), std::move(send), auth.timings().verification_limit);
    SessionCheck check;
    if (reply) {
        check = read_session_reply(*reply);
    } else {
        debug_eprint(
            fmt::format("get-session: no answer within {} ms (unverified)", auth.timings().verification_limit.count()));
    }

    std::lock_guard gate(auth.session_gate());
    if (fence && fence->abandoned) co_return;
    // Both are compared, so the answer counts only for the very token that was sent, within the
    // same account generation.
    if (!auth.is_current_account_generation(generation) || auth.current_bearer_token() != token) co_return;
    switch (check.kind) {
        case SessionCheck::Kind::confirmed:
            // The result of saving is deliberately dropped: the server has confirmed the session,
            // so it continues with the new token in memory. The token is set before the snapshot
            // is published, so that whoever reacts to the signed-in state finds the new one.
            if (check.fresh_token) {
                (void)save_bearer_token(app, auth, *check.fresh_token, auth.timings().keychain_under_gate);
                auth.set_bearer_token(*check.fresh_token);
            }
            publish_auth_snapshot(app, auth, AuthSnapshot::signed_in(std::move(*check.user)));
            break;
        case SessionCheck::Kind::rejected:
            clear_local_session(app, auth);
            break;
        // The token is kept, and the session waits in the offline state instead of being cleared.
        case SessionCheck::Kind::unverified:
            publish_auth_snapshot(app, auth, AuthSnapshot::offline_pending());
            break;
    }
}

// Gives up waiting for the start-up check. The flag is set under the gate, so a check still under
// way sees it when it next takes the gate and publishes nothing.
void abandon_startup_session_check(App& app, StartupSessionCheck& check) {
    auto& auth = auth_controller(app);
    std::lock_guard gate(auth.session_gate());
    if (check.abandoned) return;
    check.abandoned = true;
    // Cut off before its answer: the session is neither confirmed nor rejected. A check that had
    // not read the token yet leaves the loaded one to stand for it.
    if (check.token &&
        (!auth.is_current_account_generation(*check.generation) || auth.current_bearer_token() != check.token))
        return;
    // With no token there is no session that could be pending.
    if (!auth.current_bearer_token()) return;
    publish_auth_snapshot(app, auth, AuthSnapshot::offline_pending());
}

// Signs out locally first, so the user is signed out even when the server cannot be reached. A
// remote failure is only logged.
asio::awaitable<void> sign_out_account(App& app) {
    debug_eprint("sign_out_account");
    auto& auth = auth_controller(app);
    std::optional<std::string> token;
    {
        std::lock_guard gate(auth.session_gate());
        // Copied before the session is cleared, because the request below still has to name the
        // token it revokes.
        token = auth.current_bearer_token();
        clear_local_session(app, auth);
    }
    if (!token) co_return;
    std::string url = app_service_origins(app).api_url("/api/auth/sign-out");
    HttpRequest request = request_from_url(http_client_for(HttpPurpose::account_api, url), "POST", url);
    request.header("Authorization", fmt::format("Bearer {}", *token));
    HttpResult result = co_await request.send_async(app.runtime());
    std::optional<std::string> failure;
    if (!result && result.error().stage == HttpFailure::Stage::send) {
        failure = fmt::format("Network error while signing out: {}", result.error().message);
    } else {
        std::uint16_t status = result ? result->status : result.error().status;
        // A 401 means that the server no longer accepts the token, which is as good as signed out.
        if (!is_success(status) && status != 401)
            failure = fmt::format("Remote sign-out failed (HTTP {}).", http_status_text(status));
    }
    if (failure) debug_eprint(fmt::format("remote sign-out failed after local sign-out: {}", *failure));
}

// Finishes a sign-in after the browser's callback. The outcome is either an error text, shown as
// it is, or a code to exchange for a token. The generation names the attempt, and a result for an
// older one is dropped.
asio::awaitable<void> exchange_sign_in_code(App& app, std::shared_ptr<const std::string> verifier,
                                            std::uint64_t generation, CallbackOutcome outcome) {
    auto& auth = auth_controller(app);
    // The destructor reports the end of the exchange on every way out of the coroutine, early
    // returns and exceptions included.
    struct Finished {
        AuthController& auth;
        ~Finished() { auth.note_exchange_finished(); }
    } finished{auth};
    if (auto* message = std::get_if<std::string>(&outcome)) {
        fail_sign_in(app, auth, generation, *message);
        co_return;
    }
    auto callback = std::get<CallbackCode>(std::move(outcome));
    const ServiceOrigins& origins = app_service_origins(app);
    std::string url = origins.api_url("/api/auth/tauri/token");
    debug_eprint(fmt::format("POST {} state={} code={} (verifier redacted)", url, log_preview(callback.state),
                             log_preview(callback.code)));
    Json body = Json::object();
    body["code_verifier"] = *verifier;
    body["state"] = callback.state;
    // The callback's code travels under the name "token"; it is not the bearer token, which only
    // comes back in the reply.
    body["token"] = callback.code;
    HttpRequest request = request_from_url(http_client_for(HttpPurpose::account_api, url), "POST", url);
    request.header("Content-Type", "application/json").json_body(body);
    HttpResult result = co_await request.send_async(app.runtime());

    auto account = read_token_exchange_reply(result, url, origins.web_api);
    if (!account) {
        fail_sign_in(app, auth, generation, std::move(account).error());
        co_return;
    }
    debug_eprint(fmt::format("token exchange ok user_id={} email={} bearer={}", account->user.id, account->user.email,
                             log_preview(account->bearer)));
    {
        std::lock_guard gate(auth.session_gate());
        if (!auth.is_current_account_generation(generation)) co_return;
        // Here, unlike in the start-up check, the token must be saved before the account counts as
        // signed in. On failure neither the token nor the snapshot is set, and the error replaces
        // the account so that the test after this block handles it.
        if (auto saved = save_bearer_token(app, auth, account->bearer, auth.timings().keychain_under_gate); !saved) {
            // Published below, once the gate is free, like every other failure.
            account = std::unexpected(std::move(saved).error());
        } else {
            auth.set_bearer_token(account->bearer);
            publish_auth_snapshot(app, auth, AuthSnapshot::signed_in(account->user));
        }
    }
    if (!account) {
        fail_sign_in(app, auth, generation, std::move(account).error());
        co_return;
    }
    auth.finish_active_login(generation);
    // The sign-in is already complete, so a panel that cannot be shown is logged and changes
    // nothing else.
    if (auto shown = navigate_control_panel(app, std::string("pets"), std::nullopt); !shown)
        debug_eprint(fmt::format("control panel after sign-in: {}", shown.error()));
}

asio::awaitable<void> restore_session_at_startup(App& app) {
    auto& auth = auth_controller(app);
    // The keychain may wait for its password: on the blocking pool, never the main thread.
    auto load = [&app, &auth] {
        load_saved_bearer_token(app, auth);
        return true;
    };
    // Loading must finish before the token is read below. The lambda's references stay valid
    // because this coroutine is suspended until the job is done.
    co_await app.runtime().blocking(std::move(load));
    if (!auth.current_bearer_token()) co_return;
    // No fence is passed, so this check cannot be abandoned through one.
    co_await verify_startup_session(app);
}

}  // namespace tovalin
