/*
 * Gives pet library tests an app with a database and an account session they can switch by hand.
 * The session guards user, token and status with one mutex, and its generation number lets work
 * begun under one sign-in be refused after another has replaced it. Code takes a fence, does its
 * request, and then stores or clears through the calls that compare the generation. The fixture
 * hands the session to the app and keeps a plain pointer to it for the test.
 */
#include "support/library_test_env.hpp"

#include <asio/use_future.hpp>

#include "database/database.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/list_sync.hpp"
#include "support/db_test_env.hpp"
#include "support/test_app.hpp"

namespace tovalin::test {

void TestLibrarySession::sign_in(const std::string& user_id, const std::string& token) {
    std::lock_guard gate(m_gate);
    // Only a change of user moves the generation. From the start, signing in u1 gives 1, u1 again
    // with a new token keeps 1, signing out gives 2, and u1 once more gives 3, because signing out
    // cleared the user.
    if (user_id != m_user) {
        ++m_generation;
        clear_private_pet_list_cache(m_app);
    }
    m_user = user_id;
    m_token = token;
    m_status = "signedIn";
}

void TestLibrarySession::sign_out() {
    std::lock_guard gate(m_gate);
    clear_locked();
}

// User and generation stay as they are. current_bearer then gives the token, while signed_in_fence
// and store_if_current still refuse.
void TestLibrarySession::set_offline_pending(const std::string& token) {
    std::lock_guard gate(m_gate);
    m_token = token;
    m_status = "offlinePendingVerification";
}

std::optional<std::string> TestLibrarySession::current_bearer() const {
    std::lock_guard gate(m_gate);
    return m_token;
}

// Generation and token are read under one lock, so a fence never pairs the token of one sign-in
// with the generation of another.
std::optional<LibrarySessionPort::Fence> TestLibrarySession::signed_in_fence() {
    std::lock_guard gate(m_gate);
    if (m_status != "signedIn" || !m_token) return std::nullopt;
    return Fence{m_generation.load(), *m_token};
}

// The store callback runs with the mutex held, so no sign-out can slip in between the check and
// the write. It must not call a session method that locks, as the mutex is not recursive;
// generation() reads an atomic and is fine.
bool TestLibrarySession::store_if_current(std::uint64_t generation, const std::function<void()>& store) {
    std::lock_guard gate(m_gate);
    if (generation != m_generation.load() || m_status != "signedIn") return false;
    store();
    return true;
}

// Unlike store_if_current this does not ask for the signedIn status, so a session still awaiting
// verification can be cleared too.
bool TestLibrarySession::clear_local_session_if_current(std::uint64_t generation) {
    std::lock_guard gate(m_gate);
    if (generation != m_generation.load()) return false;
    clear_locked();
    return true;
}

bool TestLibrarySession::signed_in() const {
    std::lock_guard gate(m_gate);
    return m_status == "signedIn";
}

// The caller must hold m_gate. The event is emitted under that lock, and the generation moves even
// when nobody was signed in.
void TestLibrarySession::clear_locked() {
    ++m_generation;
    m_token.reset();
    m_user.clear();
    m_status = "signedOut";
    clear_private_pet_list_cache(m_app);
    Json snapshot = Json::object();
    snapshot["status"] = "signedOut";
    m_app.emit("account-state-changed", snapshot);
}

void LibraryTestApp::SetUp() {
    app = std::make_unique<App>(shell, runtime, context);
    tovalin::testing::add_test_database(*app, home.data_dir());
    auto owned = std::make_unique<TestLibrarySession>(*app);
    // The pointer is taken before the move, after which the app owns the session.
    session = owned.get();
    app->provide<LibrarySessionPort>(std::move(owned));
    // Nothing reaches the product's origins from a test.
    use_origins("http://127.0.0.1:9", "http://127.0.0.1:9");
}

void LibraryTestApp::TearDown() {
    // The runtime stops first so that no worker still uses the app while it is destroyed. The
    // session pointer is dangling from then on.
    runtime.stop();
    app.reset();
}

void LibraryTestApp::use_origins(const std::string& web_api, const std::string& cdn) {
    ServiceOrigins origins;
    origins.web_api = web_api;
    origins.cdn = cdn;
    pet_library(*app).set_origins(origins);
}

// Blocks the calling thread until the coroutine ends, so it must not be called from a thread that
// runs the runtime's io context.
std::expected<std::vector<PetLibraryItem>, PetListSyncError> LibraryTestApp::refresh() {
    return asio::co_spawn(runtime.io(), refresh_pet_library(*app), asio::use_future).get();
}

void LibraryTestApp::sql(const std::string& statement) {
    auto ran = app->state<Database>().with_connection([&](sqlite::Connection& c) { return c.exec(statement); });
    // A failed ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_TRUE(ran) << ran.error();
}

// A failed query makes value() throw, which ends the test, unlike the recorded failure in sql().
std::string LibraryTestApp::sql_value(const std::string& query) {
    return app->state<Database>()
        .with_connection([&](sqlite::Connection& c) { return Result<std::string>(query_text(c, query)); })
        .value();
}

void LibraryTestApp::insert_pet(const std::string& id, const std::string& name, std::int64_t created_at,
                                const std::optional<std::string>& pet_config) {
    app->state<Database>()
        .with_connection([&](sqlite::Connection& c) -> Status {
            // ?4 appears twice, so created_at also fills updated_at.
            auto stmt = c.prepare(
                "INSERT INTO pet (id, name, status, pet_config, created_at, updated_at) VALUES (?1, ?2, 'adopted', ?3, "
                "?4, ?4)");
            if (!stmt) return std::unexpected(stmt.error());
            stmt->bind(1, id).bind(2, name).bind(3, pet_config).bind(4, created_at);
            return stmt->run();
        })
        .value();
}

std::size_t LibraryTestApp::count_events(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : shell.events())
        if (e.name == name) ++n;
    return n;
}

// extra is raw JSON without a leading comma: a, cat and "n":1 give
// {"id":"a","species":"cat","n":1}. Nothing is escaped, so id and species must not contain quotes
// or backslashes.
std::string pack_item_json(const std::string& id, const std::string& species, const std::string& extra) {
    return fmt::format(R"({{"id":"{}","species":"{}"{}{}}})", id, species, extra.empty() ? "" : ",", extra);
}

}  // namespace tovalin::test
