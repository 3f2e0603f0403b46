// Consistency of the nine message tables in locales/: the back end compiles them in and the
// pages import them, so a key, placeholder or encoding slip in one language shows up as a
// raw key or an unfilled "{name}" on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"

namespace {

using tovalin::Json;

constexpr std::array<std::string_view, 9> kCodes = {"en", "it", "fr", "de", "pt", "es", "ko", "ja", "zh"};
// Adding or removing a key means changing this number along with all nine tables.
constexpr std::size_t kKeyCount = 388;

// The names the pages fill in; anything else would reach the screen unfilled.
const std::set<std::string> kPlaceholderNames = {"balance",  "count", "credits", "date",   "datetime", "done",
                                                 "engine",   "error", "label",   "name",   "page",     "petName",
                                                 "required", "title", "total",   "version"};

// Keys the back end looks up itself (tray menu, screenshot toasts and file name).
constexpr std::array<std::string_view, 13> kBackEndKeys = {"menu_control_panel",
                                                           "tray_hide_pet",
                                                           "tray_show_pet",
                                                           "tray_reset_position",
                                                           "tray_quit",
                                                           "screenshot_file_fallback",
                                                           "toast_screenshot_copied",
                                                           "toast_screenshot_cancelled",
                                                           "toast_screenshot_no_image",
                                                           "toast_screenshot_invalid_data",
                                                           "toast_screenshot_unknown_action",
                                                           "toast_screenshot_capture_failed",
                                                           "toast_screenshot_needs_permission"};

// One language file. The raw bytes are kept beside the parsed value because encoding errors, a
// byte order mark and duplicate keys can only be looked for in the text itself.
struct Table {
    std::string code;
    std::string bytes;
    Json json;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s, std::size_t& bad_at) {
    // Read as unsigned, since a plain char may be signed and a byte such as 0xE2 would then be
    // negative and pass the c < 0x80 test.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t len = 0;
        char32_t cp = 0;
        // The smallest code point that needs this sequence length. A decoded value below it was
        // written in an overlong form.
        char32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The mask keeps the payload bits of the lead byte: five here, four for three bytes
            // and three for four bytes.
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // Reached by a continuation byte with no lead (0x80 to 0xBF) and by 0xF8 and above. As
            // in the other failures, bad_at is the start of the sequence; on success it is left
            // untouched.
            bad_at = i;
            return false;
        }
        // The text ends inside a sequence. This must come before the loop below, which reads p[i +
        // 1] up to p[i + len - 1].
        if (i + len > n) {
            bad_at = i;
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                bad_at = i;
                return false;
            }
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // C0 80 decodes to 0, below 0x80, and is overlong. ED A0 80 gives 0xD800, a surrogate, and
        // F4 90 80 80 gives 0x110000, above the limit.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            bad_at = i;
            return false;
        }
        i += len;
    }
    return true;
}

// The sorted placeholder names of a text, or an error when a brace is not part of a
// well-formed "{name}".
std::vector<std::string> placeholders(const std::string& text, std::string& error) {
    // Only ASCII letters count as a name, so "{}" or "{user_1}" does not match and its braces are
    // left over for the check below. Static, so the pattern is compiled once.
    static const std::regex kToken(R"(\{([A-Za-z]+)\})");
    std::vector<std::string> names;
    std::string rest;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), kToken), end; it != end; ++it) {
        names.push_back((*it)[1].str());
        // Collects the text between the matches. "Hi {name}!" leaves "Hi !" in rest once the tail
        // is added, with no brace remaining.
        rest.append(last, (*it)[0].first);
        last = (*it)[0].second;
    }
    rest.append(last, text.cend());
    // error is written only on failure, so the caller must pass it in empty. The names found so
    // far are still returned.
    if (rest.find_first_of("{}") != std::string::npos) error = "stray brace";
    // Sorted because word order differs between languages. Repeats are kept, so a name used twice
    // in one language must be used twice in the other.
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order in which Json iterates, which the key order comparison below relies on.
std::vector<std::string> keys_of(const Json& table) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : table.items()) keys.push_back(key);
    return keys;
}

// Loads the nine files once for the whole suite. The tests share the tables and only read them, so
// they can run in any order.
class LocalesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tables_ = new std::vector<Table>();
        for (auto code : kCodes) {
            Table t{std::string(code), {}, {}};
            const auto path = std::string(TOVALIN_SOURCE_DIR) + "/locales/" + t.code + ".json";
            auto bytes = tovalin::read_file(path);
            ASSERT_TRUE(bytes.has_value()) << path << ": " << bytes.error();
            t.bytes = std::move(*bytes);
            // With exceptions off, bad JSON gives a discarded value that is not an object. The
            // table is still stored, and the first test reports the problem under its language
            // code.
            t.json = Json::parse(t.bytes, nullptr, /*allow_exceptions=*/false);
            tables_->push_back(std::move(t));
        }
    }
    static void TearDownTestSuite() {
        delete tables_;
        tables_ = nullptr;
    }

    // The code must be one of kCodes: the search result is dereferenced without a check for the
    // end.
    static const Table& table(std::string_view code) {
        return *std::find_if(tables_->begin(), tables_->end(), [&](const Table& t) { return t.code == code; });
    }

    // A pointer, so that the tables live exactly from the suite's set-up to its tear-down.
    static std::vector<Table>* tables_;
};

std::vector<Table>* LocalesTest::tables_ = nullptr;

TEST_F(LocalesTest, EveryTableIsValidUtf8FlatObjectOfNonEmptyStrings) {
    for (const auto& t : *tables_) {
        SCOPED_TRACE(t.code);
        std::size_t bad_at = 0;
        EXPECT_TRUE(valid_utf8(t.bytes, bad_at)) << "invalid UTF-8 at byte " << bad_at;
        // A byte order mark is itself valid UTF-8, so the check above lets it through.
        EXPECT_FALSE(t.bytes.starts_with("\xEF\xBB\xBF")) << "byte order mark";
        ASSERT_TRUE(t.json.is_object()) << "not a JSON object";
        for (const auto& [key, value] : t.json.items()) {
            ASSERT_TRUE(value.is_string()) << key;
            const auto& text = value.get_ref<const std::string&>();
            // A text made up of spaces, tabs or line ends counts as empty, because it would show
            // as nothing on screen.
            EXPECT_NE(text.find_first_not_of(" \t\r\n"), std::string::npos) << key << " is empty";
        }
    }
}

TEST_F(LocalesTest, EveryTableHasTheSameKeysInTheSameOrder) {
    const auto english = keys_of(table("en").json);
    EXPECT_EQ(english.size(), kKeyCount);
    // A duplicate key in the file would be silently merged by the parser; count the raw
    // occurrences of each key so that it shows up here.
    for (const auto& t : *tables_) {
        SCOPED_TRACE(t.code);
        const auto keys = keys_of(t.json);
        EXPECT_EQ(keys.size(), kKeyCount);
        EXPECT_EQ(keys, english);
        for (const auto& key : keys) {
            // The opening quote keeps "pet" from matching inside "my_pet". The colon must follow
            // the closing quote directly, so a file with a space between them would count 0 hits.
            const std::string quoted = "\"" + key + "\":";
            std::size_t hits = 0;
            for (auto pos = t.bytes.find(quoted); pos != std::string::npos; pos = t.bytes.find(quoted, pos + 1)) ++hits;
            EXPECT_EQ(hits, 1u) << key << " appears " << hits << " times";
        }
    }
}

TEST_F(LocalesTest, PlaceholdersAreWellFormedKnownAndTheSameInEveryLanguage) {
    const auto& english = table("en").json;
    for (const auto& t : *tables_) {
        SCOPED_TRACE(t.code);
        for (const auto& [key, value] : t.json.items()) {
            // Texts of the wrong type and keys unknown to English are left to the tests above. The
            // second condition is also needed because english is const, and [] on a missing key is
            // not allowed there.
            if (!value.is_string() || !english.contains(key)) continue;
            std::string error;
            const auto names = placeholders(value.get<std::string>(), error);
            EXPECT_EQ(error, "") << key << ": " << value;
            for (const auto& name : names) EXPECT_TRUE(kPlaceholderNames.contains(name)) << key << ": {" << name << "}";
            std::string ignored;
            // A stray brace in the English text is not reported here; that happens once, when the
            // loop reaches the English table itself.
            EXPECT_EQ(names, placeholders(english[key].get<std::string>(), ignored)) << key << ": " << value;
        }
    }
}

TEST_F(LocalesTest, OnlyThePaymentAmountsTextHoldsALineBreak) {
    for (const auto& t : *tables_) {
        SCOPED_TRACE(t.code);
        for (const auto& [key, value] : t.json.items()) {
            const bool has_break = value.get<std::string>().find('\n') != std::string::npos;
            // The comparison works both ways: the named key must hold a line break in each
            // language, and no other key may.
            EXPECT_EQ(has_break, key == "settings_actions_payment_required_amounts") << key;
        }
    }
}

TEST_F(LocalesTest, BackEndKeysHaveNoPlaceholders) {
    for (const auto& t : *tables_) {
        SCOPED_TRACE(t.code);
        for (auto key : kBackEndKeys) {
            const std::string k(key);
            // Stops before the lookup below, which needs the key to exist in a const object.
            ASSERT_TRUE(t.json.contains(k)) << k;
            // Looks for single braces and not whole placeholders, so half of a broken "{name}" is
            // caught as well.
            EXPECT_EQ(t.json[k].get<std::string>().find_first_of("{}"), std::string::npos) << k;
        }
    }
}

TEST_F(LocalesTest, BackEndTextsAreExact) {
    struct Case {
        std::string_view code, key, text;
    };
    // A sample, not the full set: the quit text is pinned in all nine languages, the other keys in
    // a few.
    const Case cases[] = {
        {"en", "tray_quit", "Quit"},
        {"it", "tray_quit", "Esci"},
        {"fr", "tray_quit", "Quitter"},
        {"de", "tray_quit", "Beenden"},
        {"pt", "tray_quit", "Sair"},
        {"es", "tray_quit", "Salir"},
        {"ko", "tray_quit", "종료"},
        {"ja", "tray_quit", "終了"},
        {"zh", "tray_quit", "退出"},
        {"en", "tray_show_pet", "Show Pet"},
        {"en", "tray_hide_pet", "Hide Pet"},
        {"en", "tray_reset_position", "Reset position"},
        {"en", "menu_control_panel", "Control Panel"},
        {"fr", "tray_hide_pet", "Masquer l'animal"},
        {"de", "tray_reset_position", "Position zurücksetzen"},
        {"ko", "tray_show_pet", "반려동물 표시"},
        {"zh", "menu_control_panel", "控制面板"},
        {"en", "screenshot_file_fallback", "Tovalin-screenshot.png"},
        {"fr", "screenshot_file_fallback", "Tovalin-capture.png"},
        {"ja", "screenshot_file_fallback", "Tovalin-スクリーンショット.png"},
        {"zh", "screenshot_file_fallback", "桌宠截图.png"},
        {"en", "toast_screenshot_copied", "Screenshot copied."},
        {"en", "toast_screenshot_capture_failed", "Could not start capture — check system permissions."},
        {"es", "toast_screenshot_capture_failed", "No se pudo iniciar la captura; comprueba los permisos del sistema."},
        {"it", "toast_screenshot_needs_permission",
         "Consenti la registrazione schermo di Tovalin nelle Impostazioni di Sistema."},
        {"pt", "toast_screenshot_no_image", "Nenhuma imagem de captura disponível."},
        {"ja", "toast_screenshot_cancelled", "スクリーンショットをキャンセルしました。"},
    };
    for (const auto& c : cases) {
        const auto& t = table(c.code).json;
        const std::string key(c.key);
        ASSERT_TRUE(t.contains(key)) << c.code << " " << key;
        EXPECT_EQ(t[key].get<std::string>(), c.text) << c.code << " " << key;
    }
}

TEST_F(LocalesTest, ProductNameStaysUntranslated) {
    // Every text that names the product in English names it the same way in every language,
    // except the two Chinese screenshot texts, which say "桌宠" (desktop pet) instead.
    const std::set<std::pair<std::string, std::string>> exempt = {{"zh", "screenshot_file_fallback"},
                                                                  {"zh", "toast_screenshot_needs_permission"}};
    const auto& english = table("en").json;
    for (const auto& t : *tables_) {
        SCOPED_TRACE(t.code);
        // Walks the English entries, so the name is required only where English has it. A
        // translation that adds the name elsewhere is not checked.
        for (const auto& [key, value] : english.items()) {
            if (value.get<std::string>().find("Tovalin") == std::string::npos || exempt.contains({t.code, key}))
                continue;
            // A case-sensitive search for the name anywhere in the text, so a translated file name
            // passes as long as that part stays as it is.
            EXPECT_NE(t.json[key].get<std::string>().find("Tovalin"), std::string::npos) << key;
        }
    }
}

}  // namespace
