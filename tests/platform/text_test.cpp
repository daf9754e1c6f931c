/*
 * Tests the ASCII-only text helpers: case changes and comparison, non-overlapping replacement, and
 * trimming that also removes UTF-8 space characters but leaves a cut sequence intact.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace platform;

// Bytes at or above 0x80 pass through the case changes unchanged, so two sequences that differ
// only in those bytes never compare equal.
TEST(TextTest, CaseChangesTouchOnlyAsciiLetters) {
    EXPECT_EQ(AsciiLower("MyGame-\xC3\x84Z"), "mygame-\xC3\x84z");
    EXPECT_EQ(AsciiUpper("tarrowen.exe\xC3\xA4"), "TARROWEN.EXE\xC3\xA4");
    EXPECT_TRUE(EqualsNoCase("PcRegisterV2", "pcregisterv2"));
    EXPECT_FALSE(EqualsNoCase("pcspec", "pcspec2"));
    EXPECT_FALSE(EqualsNoCase("\xC3\x84", "\xC3\xA4"));
}

// Scanning resumes after each inserted text and matches never overlap ("aaa" with "aa" gives
// "ba"). An empty pattern leaves the input unchanged, and matching is case-sensitive, so %7c
// stays.
TEST(TextTest, ReplaceAllDoesNotRescanInsertedText) {
    EXPECT_EQ(ReplaceAll("{MID}{MID}", "{MID}", "{MID}x"), "{MID}x{MID}x");
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("a%7Cb%7c", "%7C", "|"), "a|b%7c");
}

TEST(TextTest, TrimRemovesAsciiAndUnicodeSpaces) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b \t", "a b"},
        {"\r\n\v\fx\r\n", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
        {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
        {"\xC2\xA9x", "\xC2\xA9x"},          // a copyright sign is no space
        {"\xE2\x80", "\xE2\x80"},            // a cut sequence stays
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trim(c.in), c.out) << c.in;
    EXPECT_EQ(TrimRight(" x "), " x");
    EXPECT_EQ(TrimLeft(" x "), "x ");
}
