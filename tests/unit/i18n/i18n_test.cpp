// The interface messages: language codes, lookup with fallback, the current language.
#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/app_harness.hpp"
#include "support/fakes.hpp"

namespace tovalin {
namespace {

// The cases fix the rule: the part before the first '-' or '_' is compared without regard to case,
// and an unknown code gives "en". "zh-Hant-TW" is cut to "zh" and "Ja" becomes "ja". Spaces are
// not trimmed, so "fr " falls back, and "frr" shows that a matching prefix is not enough.
TEST(NormalizeLocale, CodesAndEverythingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "en"},           {"EN", "en"},  {"english", "en"}, {"nl", "en"},    {"-fr", "en"},
        {"fr", "fr"},         {"FR", "fr"},  {"fr-CA", "fr"},   {"fr_FR", "fr"}, {"pt_BR", "pt"},
        {"zh-Hant-TW", "zh"}, {"de_", "de"}, {" fr", "en"},     {"fr ", "en"},   {"Ja", "ja"},
        {"ko-KR", "ko"},      {"it", "it"},  {"es_419", "es"},  {"zh", "zh"},    {"frr", "en"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(normalize_locale(in), want) << "'" << in << "'";
}

// Japanese has a number under not_text and lacks only_en, so both the wrong type and the missing
// key must fall through to English.
const LocaleDocument kFixture[] = {
    {"en", R"({"tray_quit": "Quit", "only_en": "English only", "not_text": "fallback", "hello": "Hi {name}"})"},
    {"ja", R"({"tray_quit": "終了", "not_text": 5})"},
    {"de", R"({"tray_quit": "Beenden"})"},
};

TEST(MessageCatalogue, LanguageThenEnglishThenKey) {
    MessageCatalogue catalogue(kFixture);
    EXPECT_EQ(catalogue.message("ja", "tray_quit"), "終了");
    EXPECT_EQ(catalogue.message("ja_JP", "tray_quit"), "終了");
    EXPECT_EQ(catalogue.message("nl", "tray_quit"), "Quit");
    EXPECT_EQ(catalogue.message("ja", "only_en"), "English only");
    EXPECT_EQ(catalogue.message("ja", "not_text"), "fallback");
    EXPECT_EQ(catalogue.message("fr", "tray_quit"), "Quit");  // a language with no document
    EXPECT_EQ(catalogue.message("de", "no_such_key"), "no_such_key");
    // Placeholders are the pages' to fill; the text comes back as stored.
    EXPECT_EQ(catalogue.message("en", "hello"), "Hi {name}");
}

TEST(MessageCatalogue, ParsesEachTableOnceUnderConcurrentUse) {
    MessageCatalogue catalogue(kFixture);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<const Json*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &catalogue.table("de"); });
    for (auto& t : threads) t.join();
    // Comparing addresses and not contents is what shows that all eight callers got one shared
    // table.
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ((*seen[0])["tray_quit"], "Beenden");
}

TEST(MessageCatalogueDeathTest, BrokenDocumentIsABrokenInvariant) {
    // The threadsafe style runs the death test in a freshly started process, which avoids forking
    // one that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first document is cut off and does not parse. The second is valid JSON but an array, so
    // the two reach different checks.
    const LocaleDocument broken[] = {{"en", R"({"a": )"}};
    const LocaleDocument not_object[] = {{"en", R"(["a"])"}};
    // The empty pattern accepts whatever is printed; only the death itself is tested.
    EXPECT_DEATH((void)MessageCatalogue(broken).table("en"), "");
    EXPECT_DEATH((void)MessageCatalogue(not_object).table("en"), "");
}

TEST(BundledLocales, EveryCompiledInDocumentIsAnObjectOfTexts) {
    for (const auto& doc : bundled_locale_documents()) {
        const Json& table = builtin_locale_messages(doc.code);
        ASSERT_TRUE(table.is_object()) << doc.code;
        for (const auto& [key, value] : table.items()) EXPECT_TRUE(value.is_string()) << doc.code << " " << key;
    }
    EXPECT_EQ(bundled_locale_documents().size(), kLanguageCodes.size());
}

TEST(CurrentUiLocale, FromThePreferencesOrEnglish) {
    testing::AppHarness h;
    EXPECT_EQ(current_ui_locale(h.app), "en");  // no database: no preferences to read
    std::string locale = "de_AT";
    bool readable = true;
    h.app.provide<UiLocaleSource>(std::make_unique<testing::FunctionUiLocale>([&]() -> Result<std::string> {
        if (!readable) return fail("database is locked");
        return locale;
    }));
    EXPECT_EQ(current_ui_locale(h.app), "de");
    locale = "ko";
    EXPECT_EQ(current_ui_locale(h.app), "ko");  // read again at every call
    readable = false;
    // The variable still holds "ko", so "en" here shows that a failed read does not reuse the last
    // good language.
    EXPECT_EQ(current_ui_locale(h.app), "en");
}

}  // namespace
}  // namespace tovalin
