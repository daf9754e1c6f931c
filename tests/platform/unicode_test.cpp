/*
 * Checks the UTF-16 and UTF-8 conversions of the platform layer. A table of UTF-16 inputs with the
 * exact UTF-8 bytes expected runs as one parameterized case each. Round trips must leave
 * well-formed text unchanged, and malformed UTF-8 must give one replacement character per bad
 * byte. The last test ties Utf16Length and ToWellFormedUtf8 to Utf8ToUtf16 on the same inputs, so
 * all three must agree.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace {

struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
};

class Utf16ToUtf8Test : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, Converts) {
    EXPECT_EQ(platform::Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// Each unpaired surrogate, high or low, becomes the UTF-8 form of U+FFFD and the unit after it is
// kept. So a high unit followed by a valid pair gives one replacement and then the pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    testing::Values(Utf16Case{u"", ""}, Utf16Case{u"1.1.11.0", "1.1.11.0"},
                    Utf16Case{u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
                    Utf16Case{u"\uac8c\uc784", "\xea\xb2\x8c\xec\x9e\x84"},  // 게임
                    Utf16Case{u"\U0001F3AE", "\xf0\x9f\x8e\xae"},            // pair
                    Utf16Case{std::u16string(1, 0xD83C), "\xef\xbf\xbd"},    // lone high
                    Utf16Case{std::u16string(1, 0xDFAE) + u"a",
                              "\xef\xbf\xbd"
                              "a"},                                    // lone low
                    Utf16Case{std::u16string{0xD83C, 0xD83C, 0xDFAE},  // high, pair
                              "\xef\xbf\xbd\xf0\x9f\x8e\xae"}));

TEST(Utf8ToUtf16, RoundTripsWellFormedText) {
    for (std::u16string text :
         {std::u16string(u"QuendleGameStarter"), std::u16string(u"\uac8c\uc784"),
          std::u16string(u"\U0001F3AE\u00e9")})
        EXPECT_EQ(platform::Utf8ToUtf16(platform::Utf16ToUtf8(text)), text);
}

TEST(Utf8ToUtf16, ReplacesEachBadByte) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The expected counts follow the bytes: a sequence that cannot be finished gives one U+FFFD
    // per byte, so the three-byte encoded surrogate gives three.
    for (const Case& c : {Case{"\xff", u"\uFFFD"}, Case{"a\xc3", u"a\uFFFD"},
                          Case{"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong "/"
                          Case{"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
                          Case{"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},   // > U+10FFFF
                          Case{"\xfc\x84\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}})  // no 5-byte form
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(Utf8Text, WellFormedAndUtf16LengthAgreeWithTheConversion) {
    for (std::string text :
         {std::string("QuendleGameStarter"), std::string("\xea\xb2\x8c\xec\x9e\x84"),
          std::string("\xf0\x9f\x8e\xae/"), std::string("a\xc3"), std::string("\xed\xa0\x80x"),
          std::string("\xfc\x84\x80\x80")}) {
        const std::u16string utf16 = platform::Utf8ToUtf16(text);
        EXPECT_EQ(platform::Utf16Length(text), utf16.size()) << text;
        EXPECT_EQ(platform::ToWellFormedUtf8(text), platform::Utf16ToUtf8(utf16)) << text;
    }
}

}  // namespace
