/*
 * Answers the program's account requests from memory, as routes on a StandIn server. The sign-in
 * page issues a code bound to a state and a challenge, exchange trades that code for a bearer
 * token, and the handlers for account data turn the token into a user id through user_of. A clip
 * upload takes three calls, prepare, PUT and finalize, and each can be overridden by a queued
 * reply. Setters and handlers share their state under one mutex. Helpers such as account_data and
 * issue_token lock it themselves, so the handlers call them without holding it.
 */
#include "standin/account_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "auth/flow.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/percent_encoding.hpp"

namespace tovalin::standin {

namespace {

// Splits at & and = before decoding, so an encoded & or = stays inside its name or value. For
// a=1&b the result is a with 1 and b with an empty string. When a name comes twice, the last value
// wins.
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = part.find('=');
        out[percent_decode_lenient(part.substr(0, eq))] =
            eq == std::string_view::npos ? "" : percent_decode_lenient(part.substr(eq + 1));
    }
    return out;
}

// True for empty text as well, so the caller has to check the length itself.
bool is_base64url(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// A missing image is sent as null, while a missing role is left out altogether.
Json user_json(const AccountUser& user) {
    Json out = Json::object();
    out["id"] = user.id;
    out["name"] = user.name;
    out["email"] = user.email;
    out["image"] = user.image ? Json(*user.image) : Json(nullptr);
    if (user.role) out["role"] = *user.role;
    return out;
}

Reply message(int status, std::string_view text) {
    Json body = Json::object();
    body["message"] = text;
    return Reply::json(status, body.dump());
}

Reply page(int status, std::string_view text) {
    Reply r{status, {}, fmt::format("<html><body><p>{}</p></body></html>", text)};
    r.content_type = "text/html; charset=utf-8";
    return r;
}

}  // namespace

AccountUser sample_account() {
    return {"user-sample-1", "Sample Owner", "owner@example.com", std::nullopt, std::string("user")};
}

// The two entries differ on purpose of shape: the first has a firstFramePose and a null
// latestTask, the second has neither member, so a reader meets both null and absent.
std::string sample_catalog_actions() {
    return R"([{"key":"wave_paw","credits":30,"labels":{"zh":"挥爪","en":"Wave a paw"},)"
           R"("generation":{"mode":"image_to_video","firstFramePose":"sit_idle","durationSec":4},"latestTask":null},)"
           R"({"key":"chase_tail","credits":45,"labels":{"zh":"追尾巴","en":"Chase its tail"},)"
           R"("generation":{"mode":"image_to_video","durationSec":6}}])";
}

// The handlers capture this and the server is kept by pointer, so the service must stay alive as
// long as the server can call its routes, and the server as long as the service is used. Uploads
// are served from the same server until serve_uploads_on names another.
AccountService::AccountService(StandIn& server, AccountUser user)
    : m_user(std::move(user)), m_server(&server), m_content_network(&server) {
    server.route("GET", "/auth/tauri", [this](const RecordedRequest& r) { return sign_in_page(r); });
    server.route("POST", "/api/auth/tauri/token", [this](const RecordedRequest& r) { return exchange(r); });
    server.route("GET", "/api/auth/get-session", [this](const RecordedRequest& r) { return get_session(r); });
    server.route("POST", "/api/auth/sign-out", [this](const RecordedRequest& r) { return sign_out(r); });
    server.route("GET", "/api/desktop/credits", [this](const RecordedRequest& r) { return credits(r); });
    server.route("GET", "/api/desktop/entitlements", [this](const RecordedRequest& r) { return entitlements(r); });
    // Answers without asking for a token, and the same for everybody.
    server.route("GET", "/api/desktop/premium-pack/plan", [](const RecordedRequest&) {
        return Reply::json(200, R"({"priceLabel":"$19.99","available":true})");
    });
    server.route("POST", "/api/desktop/premium-pack/checkout",
                 [this](const RecordedRequest& r) { return checkout(r); });
    server.route("GET", "/api/desktop/catalog-actions", [this](const RecordedRequest& r) { return catalog(r); });
    server.route("POST", "/api/desktop/action-zip", [this](const RecordedRequest& r) { return action_zip(r); });
}

// Replies for a step are used up in the order they were added, one for each request; when none are
// left, the step gives its normal answer.
void AccountService::script_action_zip(ZipStep step, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_zip_scripts[step].push_back(std::move(reply));
}

void AccountService::set_upload_content_type(std::optional<std::string> content_type) {
    std::lock_guard lock(m_mutex);
    m_upload_content_type = std::move(content_type);
}

// Changes only where finalized archives are downloaded from; the PUT itself stays on the first
// server. The new server is kept by pointer and must outlive its use here. Archives finalized
// earlier keep their old URLs.
void AccountService::serve_uploads_on(StandIn& content_network) {
    std::lock_guard lock(m_mutex);
    m_content_network = &content_network;
}

std::vector<std::string> AccountService::playable_zip_urls() const {
    std::lock_guard lock(m_mutex);
    return m_playable_zip_urls;
}

// Takes the oldest scripted reply for the step, or returns nothing so that the caller goes on
// normally. Taking and removing happen under one lock, so two requests cannot get the same reply.
std::optional<Reply> AccountService::next_zip_script(ZipStep step) {
    std::lock_guard lock(m_mutex);
    auto& queue = m_zip_scripts[step];
    if (queue.empty()) return std::nullopt;
    Reply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
}

// Handles prepare and finalize, told apart by the step member. The token, the body and its members
// are checked before a scripted reply is taken, so a malformed request gets its error and does not
// use up the script.
Reply AccountService::action_zip(const RecordedRequest& request) {
    if (!user_of(request)) return message(401, "Unauthorized");
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object()) return message(400, "Invalid request body");
    // Gives nothing for a member that is absent or is not a string, so both cases are refused
    // alike.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = body->find(key);
        if (it == body->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto step = text("step");
    if (!step || (*step != "prepare" && *step != "finalize")) return message(400, "Unknown step");
    // taskId only has to be present; null or any other type passes.
    if (!text("petId") || !text("clipKey") || !body->contains("taskId")) return message(400, "Missing member");
    if (auto scripted = next_zip_script(*step == "prepare" ? ZipStep::prepare : ZipStep::finalize)) return *scripted;

    if (*step == "prepare") {
        std::string id;
        std::optional<std::string> content_type;
        {
            std::lock_guard lock(m_mutex);
            id = fmt::format("up_{}_{}", ++m_upload_count, random_state_string(12));
            // An entry without bytes means prepared but not yet uploaded; finalize answers 409
            // until a PUT fills it.
            m_uploads[id] = std::nullopt;
            content_type = m_upload_content_type;
        }
        // Each upload gets a route of its own. The id is captured by value because the PUT arrives
        // after this call has returned.
        m_server->route("PUT", "/uploads/" + id, [this, id](const RecordedRequest& r) { return put_upload(id, r); });
        Json data = Json::object();
        data["uploadId"] = id;
        data["uploadUrl"] = m_server->url("/uploads/" + id);
        if (content_type) data["contentType"] = *content_type;
        return Reply::json(200, Json{{"data", data}}.dump());
    }

    auto id = text("uploadId");
    std::string bytes;
    StandIn* content = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // A request without an uploadId is treated like an unknown one. Past this check id is
        // known to hold a value, which the path below relies on.
        auto it = id ? m_uploads.find(*id) : m_uploads.end();
        if (it == m_uploads.end()) return message(400, "Unknown upload");
        if (!it->second) return message(409, "Nothing was uploaded");
        // Copied so that the download route owns its bytes: a later PUT to the same upload does
        // not change what is served until it is finalized again.
        bytes = *it->second;
        content = m_content_network;
    }
    std::string path = "/media/uploads/" + *id + ".zip";
    content->route("GET", path, [bytes](const RecordedRequest&) {
        Reply reply{200, {}, bytes};
        reply.content_type = "application/zip";
        return reply;
    });
    std::string url = content->url(path);
    {
        std::lock_guard lock(m_mutex);
        m_playable_zip_urls.push_back(url);
    }
    return Reply::json(200, Json{{"data", {{"playableZipUrl", url}}}}.dump());
}

// A scripted reply returns before anything is stored, even if its status is 200. An upload with no
// earlier bytes then still counts as empty, and finalize answers 409.
Reply AccountService::put_upload(const std::string& upload_id, const RecordedRequest& request) {
    if (auto scripted = next_zip_script(ZipStep::put)) return *scripted;
    std::lock_guard lock(m_mutex);
    m_uploads[upload_id] = request.body;
    Reply reply{200, {}, ""};
    reply.content_type = "text/plain";
    return reply;
}

void AccountService::set_account_data(const std::string& user_id, AccountData data) {
    std::lock_guard lock(m_mutex);
    m_data[user_id] = data;
}

// A user with no data set gets a default AccountData, so the credits and entitlements handlers
// need no case for unknown accounts.
AccountData AccountService::account_data(const std::string& user_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_data.find(user_id);
    return it == m_data.end() ? AccountData{} : it->second;
}

void AccountService::set_catalog(const std::string& pet_id, std::string actions_json) {
    std::lock_guard lock(m_mutex);
    m_catalogs[pet_id] = std::move(actions_json);
}

std::optional<std::string> AccountService::catalog_of(const std::string& pet_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_catalogs.find(pet_id);
    if (it == m_catalogs.end()) return std::nullopt;
    return it->second;
}

// The token is checked before the lock is taken, because user_of locks the same mutex. A pet
// without a catalog gives 404.
Reply AccountService::catalog(const RecordedRequest& request) {
    if (!user_of(request)) return message(401, "Unauthorized");
    auto query = parse_query(request.query);
    std::lock_guard lock(m_mutex);
    auto it = m_catalogs.find(query["petId"]);
    if (it == m_catalogs.end()) return message(404, "Unknown pet");
    // The stored text is pasted in unparsed, so set_catalog must be given valid JSON. The doubled
    // braces are fmt escapes: a catalog of [] gives {"data":{"actions":[]}}.
    return Reply::json(200, fmt::format(R"({{"data":{{"actions":{}}}}})", it->second));
}

std::vector<std::string> AccountService::checkout_bodies() const {
    std::lock_guard lock(m_mutex);
    return m_checkout_bodies;
}

// Returns the id the token was issued for. A missing header, another scheme and an unknown or
// signed-out token all give nothing, which the handlers turn into 401.
std::optional<std::string> AccountService::user_of(const RecordedRequest& request) const {
    auto token = bearer_of(request);
    if (!token) return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_tokens.find(*token);
    if (it == m_tokens.end()) return std::nullopt;
    return it->second;
}

Reply AccountService::credits(const RecordedRequest& request) {
    auto user = user_of(request);
    if (!user) return message(401, "Unauthorized");
    auto data = account_data(*user);
    Json reply = Json::object();
    reply["balance"] = data.balance;
    reply["uiVisible"] = data.ui_visible;
    return Reply::json(200, reply.dump());
}

Reply AccountService::entitlements(const RecordedRequest& request) {
    auto user = user_of(request);
    if (!user) return message(401, "Unauthorized");
    Json reply = Json::object();
    reply["premium"] = account_data(*user).premium;
    return Reply::json(200, reply.dump());
}

// Records the raw body for checkout_bodies and answers with the URL of a page made for this
// purchase. The account is not premium yet at this point; that changes when the page is loaded.
Reply AccountService::checkout(const RecordedRequest& request) {
    auto user = user_of(request);
    if (!user) return message(401, "Unauthorized");
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        m_checkout_bodies.push_back(request.body);
        // The counter keeps the paths apart, so each checkout has its own page tied to its own
        // user.
        id = fmt::format("cs_{}_{}", ++m_checkouts, random_state_string(12));
    }
    std::string path = "/checkout/" + id;
    // Loading the page completes the purchase for the account that asked for it.
    m_server->route("GET", path, [this, user = *user](const RecordedRequest&) {
        {
            std::lock_guard lock(m_mutex);
            // Adds default data if the account has none and otherwise keeps what is there, so the
            // balance survives. Loading the page again changes nothing more.
            auto it = m_data.try_emplace(user).first;
            it->second.premium = true;
        }
        return page(200, "Thank you! The premium pack is yours.");
    });
    Json reply = Json::object();
    reply["url"] = m_server->url(path);
    return Reply::json(200, reply.dump());
}

// Affects later sign-ins; tokens already issued keep the user id they were made with.
void AccountService::set_user(AccountUser user) {
    std::lock_guard lock(m_mutex);
    m_user = std::move(user);
}

void AccountService::set_callback_mode(CallbackMode mode) {
    std::lock_guard lock(m_mutex);
    m_mode = mode;
}

// The token is handed out at each sign-in from now on; an empty one brings back random tokens.
void AccountService::set_sign_in_token(std::string token) {
    std::lock_guard lock(m_mutex);
    m_sign_in_token = std::move(token);
}

// Registers the token for the current user and returns it, so a caller can skip the sign-in flow.
// A fixed token that is issued again after set_user is moved to the new user.
std::string AccountService::issue_token() {
    std::string token = "tok_" + random_state_string(40);
    std::lock_guard lock(m_mutex);
    if (!m_sign_in_token.empty()) token = m_sign_in_token;
    m_tokens[token] = m_user.id;
    return token;
}

bool AccountService::token_valid(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    return m_tokens.contains(token);
}

std::size_t AccountService::codes_issued() const {
    std::lock_guard lock(m_mutex);
    return m_codes_issued;
}

std::optional<std::string> AccountService::bearer_of(const RecordedRequest& request) const {
    std::string auth = request.header("authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    // Drops the 7 characters of the scheme and its space. The match is case-sensitive, and an
    // empty token is passed on to the lookup.
    return auth.substr(7);
}

// Checks the query one parameter at a time and answers 400 with the first problem found, so no
// code is issued for a bad request. Then it issues a code and, depending on the callback mode,
// redirects to the program's local port.
Reply AccountService::sign_in_page(const RecordedRequest& request) {
    auto query = parse_query(request.query);
    auto get = [&](const char* key) { return query.contains(key) ? query[key] : std::string(); };
    std::string state = get("state"), challenge = get("code_challenge"), port = get("port");
    if (get("client_id") != "tovalin-tauri") return page(400, "Unknown client_id");
    if (get("code_challenge_method") != "S256") return page(400, "code_challenge_method must be S256");
    if (state.empty()) return page(400, "Missing state");
    // An S256 challenge is a SHA-256 digest of 32 bytes in base64url without padding: 256 bits at
    // 6 bits a character need 43 characters.
    if (challenge.size() != 43 || !is_base64url(challenge)) return page(400, "Invalid code_challenge");
    int port_number = 0;
    // The order matters: the length and digit checks come first, so stoi sees at most 99999 and
    // cannot throw. The range check then refuses 0 and 65536.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        (port_number = std::stoi(port)) < 1 || port_number > 65535)
        return page(400, "Invalid port");

    std::string code = random_state_string(32);
    CallbackMode mode;
    {
        std::lock_guard lock(m_mutex);
        // The code is stored and counted in every mode, including those that never send it to the
        // program, so codes_issued counts accepted sign-in requests.
        m_codes[code] = {state, challenge};
        ++m_codes_issued;
        mode = m_mode;
    }
    std::string callback = fmt::format("http://127.0.0.1:{}/auth/callback", port_number);
    switch (mode) {
        case CallbackMode::normal:
            return Reply::redirect(302, fmt::format("{}?code={}&state={}", callback, code, state));
        case CallbackMode::wrong_state:
            // The added x makes the returned state differ from the one sent, while the code itself
            // stays valid.
            return Reply::redirect(302, fmt::format("{}?code={}&state={}x", callback, code, state));
        case CallbackMode::no_code:
            return Reply::redirect(302, fmt::format("{}?state={}", callback, state));
        case CallbackMode::no_redirect:
            break;
    }
    return page(200, "Sign in to Tovalin");
}

// Trades a code for a token. Members that are absent or not strings are read as empty, so a
// missing token member ends as an unknown code.
Reply AccountService::exchange(const RecordedRequest& request) {
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object()) return message(400, "Invalid request body");
    auto text = [&](const char* key) {
        auto it = body->find(key);
        return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string verifier = text("code_verifier"), state = text("state"), code = text("token");
    std::string token;
    AccountUser user;
    {
        std::lock_guard lock(m_mutex);
        auto pending = m_codes.find(code);
        if (pending == m_codes.end()) return message(400, "Invalid or used code");
        // Single use, whatever the outcome.
        PendingCode expected = pending->second;
        // The entry was copied first because erasing it invalidates the iterator. Since it goes
        // before the checks, a wrong state or verifier also spends the code.
        m_codes.erase(pending);
        if (expected.state != state) return message(400, "State mismatch");
        // Hashes the verifier sent now and compares it with the challenge from the sign-in page,
        // which ties both requests to the same client.
        if (pkce_challenge(verifier) != expected.challenge) return message(400, "Code verifier mismatch");
        user = m_user;
    }
    // Called after the block above has released the mutex, because issue_token locks it again.
    token = issue_token();
    Json reply = Json::object();
    reply["token"] = token;
    reply["user"] = user_json(user);
    return Reply::json(200, reply.dump());
}

Reply AccountService::get_session(const RecordedRequest& request) {
    auto token = bearer_of(request);
    // token_valid takes the lock itself, so this check has to stay above the guard.
    if (!token || !token_valid(*token)) return message(401, "Unauthorized");
    std::lock_guard lock(m_mutex);
    Json reply = Json::object();
    reply["user"] = user_json(m_user);
    return Reply::json(200, reply.dump());
}

// Forgets the token, so later requests with it get 401. Signing out with no token or an unknown
// one also succeeds, so repeating it does no harm.
Reply AccountService::sign_out(const RecordedRequest& request) {
    if (auto token = bearer_of(request)) {
        std::lock_guard lock(m_mutex);
        m_tokens.erase(*token);
    }
    return Reply::json(200, R"({"success":true})");
}

}  // namespace tovalin::standin
