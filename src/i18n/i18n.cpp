/*
 * Turns a language code and a message key into text. Any code is first reduced to a supported one,
 * which selects a slot whose JSON is parsed when first asked for. A lookup falls back from that
 * language to English and then to the key, so a missing translation still shows something.
 */
#include "i18n/i18n.hpp"

#include "app/app.hpp"
#include "core/panic.hpp"

namespace tovalin {

// "pt-BR" gives "pt", "ZH_cn" gives "zh" and "xx" gives "en". The result views the static code
// list, not the argument, so it may outlive the caller's string.
std::string_view normalize_locale(std::string_view code) {
    auto cut = code.find_first_of("_-");
    auto candidate = code.substr(0, cut);
    if (candidate.empty()) return "en";
    std::string lower(candidate);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto known : kLanguageCodes)
        if (known == lower) return known;
    return "en";
}

namespace {
std::size_t slot_index(std::string_view code) {
    auto normal = normalize_locale(code);
    for (std::size_t i = 0; i < kLanguageCodes.size(); ++i)
        if (kLanguageCodes[i] == normal) return i;
    return 0;
}
}  // namespace

// Keeps views of the JSON, so the texts must stay alive until parsed. Codes must match exactly; a
// later duplicate wins, and a language without a document keeps "{}".
MessageCatalogue::MessageCatalogue(std::span<const LocaleDocument> documents) {
    for (const auto& doc : documents) {
        for (std::size_t i = 0; i < kLanguageCodes.size(); ++i)
            if (kLanguageCodes[i] == doc.code) m_slots[i].json = doc.json;
    }
}

const Json& MessageCatalogue::table(std::string_view code) const {
    const Slot& slot = m_slots[slot_index(code)];
    // Threads asking for the same language wait here until one has parsed it. Parsing into a local
    // first means the slot receives a checked object.
    std::call_once(slot.once, [&slot] {
        Json parsed;
        try {
            parsed = Json::parse(slot.json);
        } catch (const Json::parse_error& e) {
            fatal(std::string("valid bundled locale messages: ") + e.what());
        }
        if (!parsed.is_object()) fatal("valid bundled locale messages: the document is not a JSON object");
        slot.parsed = std::move(parsed);
    });
    return slot.parsed;
}

std::string MessageCatalogue::message(std::string_view language, std::string_view key) const {
    // A value that is not a string counts as missing, so the search moves on to English.
    for (std::string_view code : {normalize_locale(language), std::string_view("en")}) {
        const Json& t = table(code);
        auto it = t.find(std::string(key));
        if (it != t.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(key);
}

const MessageCatalogue& builtin_catalogue() {
    // Construction is thread-safe and merely stores views; parsing waits for table.
    static const MessageCatalogue catalogue(bundled_locale_documents());
    return catalogue;
}

const Json& builtin_locale_messages(std::string_view code) {
    return builtin_catalogue().table(code);
}

std::string localized_message(std::string_view language, std::string_view key) {
    return builtin_catalogue().message(language, key);
}

const MessageCatalogue& app_messages(const App& app) {
    if (const auto* managed = app.try_state<MessageCatalogue>()) return *managed;
    return builtin_catalogue();
}

std::string current_ui_locale(const App& app) {
    auto locale = app.port<UiLocaleSource>().read_locale();
    if (!locale) return "en";
    return std::string(normalize_locale(*locale));
}

}  // namespace tovalin
