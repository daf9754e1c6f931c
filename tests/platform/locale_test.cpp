/*
 * Checks how the user's language identifier is taken from the locale variables, and how a locale
 * name maps to one. UserDefaultLangId runs one environment setup per LocaleCase, and PrintTo lets
 * gtest show a failing case as its variable settings. LangIdFromLocaleName is checked directly
 * against names.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

struct LocaleCase {
    std::optional<std::string> lcAll, lcMessages, lang;
    uint16_t expected;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << "LC_ALL=" << c.lcAll.value_or("(unset)")
        << " LC_MESSAGES=" << c.lcMessages.value_or("(unset)")
        << " LANG=" << c.lang.value_or("(unset)");
}

class UserDefaultLangId : public testing::TestWithParam<LocaleCase> {};

TEST_P(UserDefaultLangId, ComesFromTheMessagesLocale) {
    testsupport::ScopedEnv env;
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value is skipped. C, POSIX
    // or C.UTF-8 give the same value as an unset environment, without falling through to LANG.
    env.Set("LC_ALL", GetParam().lcAll);
    env.Set("LC_MESSAGES", GetParam().lcMessages);
    env.Set("LANG", GetParam().lang);
    EXPECT_EQ(platform::GetUserDefaultLangID(), GetParam().expected);
}

const auto kUnset = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Variables, UserDefaultLangId,
    testing::Values(LocaleCase{kUnset, kUnset, kUnset, 0x0409},
                    LocaleCase{kUnset, kUnset, "ko_KR.UTF-8", 0x0412},
                    LocaleCase{kUnset, "de_DE.UTF-8", "ko_KR.UTF-8", 0x0407},
                    LocaleCase{"en_GB.UTF-8", "de_DE.UTF-8", "ko_KR.UTF-8", 0x0809},
                    LocaleCase{"", "", "ko_KR", 0x0412},  // empty means not set
                    LocaleCase{"C", kUnset, "ko_KR.UTF-8", 0x0409},
                    LocaleCase{"POSIX", kUnset, kUnset, 0x0409},
                    LocaleCase{"C.UTF-8", kUnset, kUnset, 0x0409}));

TEST(LangIdFromLocaleName, UsesTerritoryThenLanguageThenUsEnglish) {
    struct Case {
        const char* name;
        uint16_t expected;
    };
    // The territory is tried first, so de_AT differs from de_DE, while de_BE falls back to the
    // value for de. Encodings and @ modifiers are dropped and case is ignored. An unknown language
    // or an empty name gives 0x0409, the same as en_US.
    for (const Case& c : {Case{"ko", 0x0412}, Case{"ko_KR.UTF-8", 0x0412}, Case{"en_US", 0x0409},
                          Case{"de_DE@euro", 0x0407}, Case{"de_AT.ISO-8859-1", 0x0c07},
                          Case{"de_BE", 0x0407}, Case{"zh_TW.UTF-8", 0x0404}, Case{"zh_CN", 0x0804},
                          Case{"pt_BR", 0x0416}, Case{"ja_JP.eucJP", 0x0411}, Case{"KO_kr", 0x0412},
                          Case{"tlh_QO", 0x0409}, Case{"", 0x0409}, Case{"_", 0x0409}})
        EXPECT_EQ(platform::LangIdFromLocaleName(c.name), c.expected) << c.name;
}

}  // namespace
