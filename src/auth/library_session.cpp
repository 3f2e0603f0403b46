/*
 * Adapts the account session to the two narrow interfaces used by the pet library and the action
 * runtime. Each call looks up the AuthController afresh, so the adapters can be made before the
 * session is set up and start giving real answers once it is. Calls that must see status, token
 * and generation as one state hold the session gate, while the plain getters do not.
 */
#include "auth/library_session.hpp"

#include "app/app.hpp"
#include "auth/session.hpp"

namespace tovalin {

namespace {

class AuthLibrarySession final : public LibrarySessionPort {
public:
    explicit AuthLibrarySession(App& app) : m_app(app) {}

    std::uint64_t generation() const override {
        auto* auth = m_app.try_state<AuthController>();
        return auth ? auth->account_generation() : 0;
    }
    std::optional<std::string> current_bearer() const override {
        auto* auth = m_app.try_state<AuthController>();
        return auth ? auth->current_bearer_token() : std::nullopt;
    }
    // The gate is held over all three reads, so the bearer and the generation in the fence belong
    // to the same signed-in account. A caller can later hand that generation to store_if_current.
    std::optional<Fence> signed_in_fence() override {
        auto* auth = m_app.try_state<AuthController>();
        if (!auth) return std::nullopt;
        std::lock_guard gate(auth->session_gate());
        if (auth->auth_snapshot().status != AuthSnapshot::Status::signed_in) return std::nullopt;
        auto bearer = auth->current_bearer_token();
        if (!bearer) return std::nullopt;
        return Fence{auth->account_generation(), std::move(*bearer)};
    }
    bool store_if_current(std::uint64_t generation, const std::function<void()>& store) override {
        auto* auth = m_app.try_state<AuthController>();
        if (!auth) return false;
        std::lock_guard gate(auth->session_gate());
        if (!auth->is_current_account_generation(generation) ||
            auth->auth_snapshot().status != AuthSnapshot::Status::signed_in)
            return false;
        // Runs with the gate still held, so a change of account that takes the gate cannot slip in
        // between the check and the store. Keep the callback short, and do not let it take the
        // gate itself.
        store();
        return true;
    }
    bool clear_local_session_if_current(std::uint64_t generation) override {
        if (!m_app.try_state<AuthController>()) return false;
        // The qualified name is needed: unqualified, it would find this member function instead of
        // the free one.
        return tovalin::clear_local_session_if_current(m_app, generation);
    }

private:
    App& m_app;
};

class AuthActionAccount final : public ActionAccountPort {
public:
    explicit AuthActionAccount(App& app) : m_app(app) {}
    // Takes only the snapshot lock (a leaf), so it may run under the action runtime's lock.
    ActionAccountView auth_snapshot() const override {
        auto* auth = m_app.try_state<AuthController>();
        if (!auth) return {};
        auto snapshot = auth->auth_snapshot();
        // A snapshot that is signed in but has no user also counts as signed out, so the role is
        // read only when there is one.
        if (snapshot.status != AuthSnapshot::Status::signed_in || !snapshot.user) return {};
        return {true, snapshot.user->role};
    }
    std::uint64_t account_generation() const override {
        auto* auth = m_app.try_state<AuthController>();
        return auth ? auth->account_generation() : 0;
    }
    std::optional<std::string> bearer_token() const override {
        auto* auth = m_app.try_state<AuthController>();
        return auth ? auth->current_bearer_token() : std::nullopt;
    }

private:
    App& m_app;
};

}  // namespace

std::shared_ptr<ActionAccountPort> make_action_account(App& app) {
    return std::make_shared<AuthActionAccount>(app);
}

std::unique_ptr<LibrarySessionPort> make_library_session(App& app) {
    return std::make_unique<AuthLibrarySession>(app);
}

}  // namespace tovalin
