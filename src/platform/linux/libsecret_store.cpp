/*
 * Keeps secrets in the desktop's keyring through libsecret, found by service and account. Each
 * operation blocks until the keyring answers or the caller's stop token cancels it, and they share
 * one pattern: tie the token to a GCancellable, make the libsecret call, and turn a GError into
 * readable text with describe. The store keeps no state between calls, so they need no set order;
 * open only checks that the service can be reached.
 */
#include <libsecret/secret.h>

#include <functional>
#include <memory>

#include "platform/secret_store.hpp"

namespace tovalin::platform {

namespace {

const SecretSchema* item_schema() {
    // Matched by attributes only, so `secret-tool lookup service … account …` finds the item.
    static const SecretSchema schema = {"com.tovalin.desktop.Secret",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    // The schema is static, so the pointer stays valid after the return; the null name ends its
    // attribute list.
    return &schema;
}

// A GCancellable raised together with the caller's stop token.
class Cancellable {
public:
    // If stop was requested already, the callback runs inside this constructor and the libsecret
    // call starts out cancelled.
    explicit Cancellable(std::stop_token stop)
        : m_cancellable(g_cancellable_new()),
          m_callback(std::move(stop), [c = m_cancellable] { g_cancellable_cancel(c); }) {}
    ~Cancellable() { g_object_unref(m_cancellable); }
    GCancellable* get() const { return m_cancellable; }

private:
    // Declared before the callback, whose lambda copies this pointer while the members are being
    // initialised.
    GCancellable* m_cancellable;
    std::stop_callback<std::function<void()>> m_callback;
};

// Owns the GError a call may fill in and frees it on every way out, after describe has copied its
// message.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

// Says what is wrong in words a user can act on.
std::string describe(const GError* error) {
    std::string detail = error && error->message ? error->message : "unknown error";
    if (!error) return "Secret Service error: " + detail;
    // Has to come before the domain test further down: a cancel is itself a G_IO_ERROR and would
    // read as an unreachable bus.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return "the keyring call was cancelled before the keyring answered";
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
        return "no Secret Service is running (start a keyring such as gnome-keyring): " + detail;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR)
        return "the Secret Service cannot be reached on the session bus: " + detail;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return "the keyring is locked (unlock it and try again): " + detail;
    return "Secret Service error: " + detail;
}

class LibsecretStore : public SecretStore {
public:
    Status open(const SecretItem&, std::stop_token stop) override {
        Cancellable cancel(std::move(stop));
        ErrorHolder err;
        // Asking for a session along with the service shows that the keyring can be talked to; no
        // item is looked up.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel.get(), &err.error);
        if (!service) return fail(describe(err.error));
        g_object_unref(service);
        return {};
    }

    Result<std::optional<std::string>> read(const SecretItem& item, std::stop_token stop) override {
        Cancellable cancel(std::move(stop));
        ErrorHolder err;
        gchar* secret = secret_password_lookup_sync(item_schema(), cancel.get(), &err.error, "service",
                                                    item.service.c_str(), "account", item.account.c_str(), nullptr);
        // The error is tested first because a null secret has two meanings: the call failed, or
        // there is no such item, which is an empty optional and not a failure.
        if (err.error) return fail(describe(err.error));
        if (!secret) return std::optional<std::string>{};
        std::string out(secret);
        // Memory from a libsecret lookup is given back with secret_password_free, not with g_free.
        secret_password_free(secret);
        return std::optional<std::string>{std::move(out)};
    }

    Status write(const SecretItem& item, std::string_view secret, std::stop_token stop) override {
        Cancellable cancel(std::move(stop));
        ErrorHolder err;
        // A string_view need not end in a null byte, which the C call relies on.
        std::string text(secret);
        std::string label = "Tovalin sign-in (" + item.service + ")";
        // An item with the same service and account is replaced, so writing twice leaves one item.
        gboolean ok = secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                 cancel.get(), &err.error, "service", item.service.c_str(), "account",
                                                 item.account.c_str(), nullptr);
        if (!ok) return fail(describe(err.error));
        return {};
    }

    Result<bool> write_needs_unlock(const SecretItem&, std::stop_token stop) override {
        Cancellable cancel(std::move(stop));
        ErrorHolder err;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel.get(), &err.error);
        if (!service) return fail(describe(err.error));
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel.get(), &err.error);
        g_object_unref(service);
        // As in read, null without an error is a valid answer: there is no default collection yet.
        if (err.error) return fail(describe(err.error));
        if (!collection) return false;  // created on the first write, without a prompt to unlock
        bool locked = secret_collection_get_locked(collection) != FALSE;
        g_object_unref(collection);
        return locked;
    }

    Result<bool> remove(const SecretItem& item, std::stop_token stop) override {
        Cancellable cancel(std::move(stop));
        ErrorHolder err;
        gboolean removed = secret_password_clear_sync(item_schema(), cancel.get(), &err.error, "service",
                                                      item.service.c_str(), "account", item.account.c_str(), nullptr);
        // False without an error means that nothing was removed, which is not reported as a
        // failure.
        if (err.error) return fail(describe(err.error));
        return removed != FALSE;
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() {
    return std::make_unique<LibsecretStore>();
}

}  // namespace tovalin::platform
