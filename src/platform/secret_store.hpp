#pragma once
// The system keychain as one small store of named secrets (on Linux the Secret Service:
// gnome-keyring, KWallet's bridge …). An item is named by a service and an account. Every call
// may block (a keyring may ask for its password), so callers run it off the main thread and
// may cut it off through the stop token. "No item" is an answer of its own, never an error.
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin::platform {

struct SecretItem {
    std::string service;
    std::string account;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Reaches the store that holds the item; fails with what is wrong (no Secret Service on
    // the session bus, no session bus).
    virtual Status open(const SecretItem& item, std::stop_token stop) = 0;
    // The item's secret; nullopt when there is no such item.
    virtual Result<std::optional<std::string>> read(const SecretItem& item, std::stop_token stop) = 0;
    // Creates or replaces the item.
    virtual Status write(const SecretItem& item, std::string_view secret, std::stop_token stop) = 0;
    // True when an item was deleted, false when there was none.
    virtual Result<bool> remove(const SecretItem& item, std::stop_token stop) = 0;
    // True when writing the item first asks the person for the keyring's password (its
    // collection is locked): the write then lasts as long as that prompt stays open.
    virtual Result<bool> write_needs_unlock(const SecretItem& item, std::stop_token stop) = 0;
};

// libsecret on the session bus, in the default collection ("login").
std::unique_ptr<SecretStore> make_libsecret_store();

}  // namespace tovalin::platform
