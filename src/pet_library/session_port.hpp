#pragma once
// What the pet library needs of the account session: the account generation, the bearer token,
// and the fenced steps that run under the session gate. The account session implements it and
// calls clear_private_pet_list_cache() whenever the account behind the session may change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovalin {

class LibrarySessionPort {
public:
    virtual ~LibrarySessionPort() = default;

    // The account generation, read without the session gate.
    virtual std::uint64_t generation() const = 0;
    // The bearer token held in memory, if any.
    virtual std::optional<std::string> current_bearer() const = 0;

    struct Fence {
        std::uint64_t generation = 0;
        std::string bearer;
    };
    // Under the session gate: the generation and token when the state is signed in with a token.
    virtual std::optional<Fence> signed_in_fence() = 0;
    // Under the session gate: when the generation is still `generation` and the state is signed
    // in, runs `store` (which takes the private list cache lock) and returns true.
    virtual bool store_if_current(std::uint64_t generation, const std::function<void()>& store) = 0;
    // Under the session gate: when the generation is still `generation`, clears the local session
    // (sign-in cancelled, saved token deleted, caches emptied, signed out published) and returns true.
    virtual bool clear_local_session_if_current(std::uint64_t generation) = 0;
};

class App;
// The provided port (program/wiring.cpp).
LibrarySessionPort& library_session(const App& app);

}  // namespace tovalin
