#pragma once
// The interface messages of the nine languages, compiled in as one JSON table per language
// and parsed on first use, and the current interface language from the preferences.
#include <array>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

inline constexpr std::array<std::string_view, 9> kLanguageCodes = {"en", "it", "fr", "de", "pt",
                                                                   "es", "ko", "ja", "zh"};

// One language's message table as JSON text (an object of key -> text).
struct LocaleDocument {
    std::string_view code;
    std::string_view json;
};

// The compiled-in documents (generated from locales/<code>.json at build time).
std::span<const LocaleDocument> bundled_locale_documents();

// One of the nine codes: the part before the first "_" or "-", ASCII lower-cased; "en" for
// anything else.
std::string_view normalize_locale(std::string_view code);

// Tables parsed at most once each, on first use, then read without a lock.
class MessageCatalogue {
public:
    explicit MessageCatalogue(std::span<const LocaleDocument> documents);
    const Json& table(std::string_view code) const;
    // The language's text, else the English one, else the key itself.
    std::string message(std::string_view language, std::string_view key) const;

private:
    struct Slot {
        std::string_view json = "{}";
        mutable std::once_flag once;
        mutable Json parsed;
    };
    std::array<Slot, kLanguageCodes.size()> m_slots;
};

const MessageCatalogue& builtin_catalogue();
const Json& builtin_locale_messages(std::string_view code);
std::string localized_message(std::string_view language, std::string_view key);
// The catalogue the application shows: a managed MessageCatalogue when one is registered
// (tests), else the compiled-in one.
const MessageCatalogue& app_messages(const App& app);

// Where the interface language comes from (the stored `locale` preference, which sits above
// this module): a port provided in program/wiring.
class UiLocaleSource {
public:
    virtual ~UiLocaleSource() = default;
    virtual Result<std::string> read_locale() const = 0;
};

// Reads the source each time; "en" when it cannot be read.
std::string current_ui_locale(const App& app);

}  // namespace tovalin
