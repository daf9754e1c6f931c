/*
 * Exercises ParseLaunchUrl and NextToken. Each launch case parses its text in a fresh
 * CQuendleGameStarterApp, copies the public fields it fills into a Parsed record, and compares
 * them with the expected record one field at a time. The cases pin down several rules. The command
 * is lowercased, and the pc commands clear isGameStart. Empty fields collapse. Uppercase %7C
 * splits fields and lowercase %7c does not. Slashes are removed from the executable name, and
 * blanks are trimmed from the fourth field on. NextToken's cases show how its position advances
 * and how it ends at -1.
 */
#include <gtest/gtest.h>

#include "app/app.h"

namespace {

// The field order matches the brace initializers in Parse and in the expected cases, so reordering
// members silently pairs the wrong values.
struct Parsed {
    int result;
    std::string command, mode, exeName, encStr, mid, agent, channel;
    int isGameStart;
};

// A new app per call keeps fields from an earlier parse from leaking into the next comparison.
Parsed Parse(const std::string& text) {
    CQuendleGameStarterApp app;
    int result = app.ParseLaunchUrl(text);
    return {result,  app.command, app.mode,    app.exeName,    app.encStr,
            app.mid, app.agent,   app.channel, app.isGameStart};
}

}  // namespace

// Each row pairs a launch text with every field the parse should leave. A quoted text loses its
// quotes and its trailing slash, and uppercase %7C splits fields like a literal bar. Fields after
// the seventh are dropped, as the "x g" row with nine fields shows.
TEST(LaunchUrlTest, FieldsAndCleanUp) {
    struct Case {
        std::string text;
        Parsed expected;
    } cases[] = {
        {"\"quendlegamestarter://mygame|real|Game.exe|CRED|m01|web|ch1/\"",
         {1, "mygame", "real", "Game.exe", "CRED", "m01", "web", "ch1", 1}},
        {"quendlegamestarter://MyGame|real|Game.exe|CRED",
         {1, "mygame", "real", "Game.exe", "CRED", "", "", "", 1}},
        {"quendlegamestarter://PCSPEC|real|x|CRED",
         {1, "pcspec", "real", "x", "CRED", "", "", "", 0}},
        // Empty fields collapse and later values move forward.
        {"quendlegamestarter://mygame||Game.exe|CRED|m01",
         {1, "mygame", "Game.exe", "CRED", "m01", "", "", "", 1}},
        {"quendlegamestarter://|mygame|real|x|C", {1, "mygame", "real", "x", "C", "", "", "", 1}},
        {"quendlegamestarter://mygame%7Creal%7CGame.exe%7CCRED",
         {1, "mygame", "real", "Game.exe", "CRED", "", "", "", 1}},
        {"quendlegamestarter://mygame|real|bin/Game.exe|CRED",
         {1, "mygame", "real", "binGame.exe", "CRED", "", "", "", 1}},
        {"quendlegamestarter://mygame|real|bin\\Game.exe|CRED",
         {1, "mygame", "real", "bin\\Game.exe", "CRED", "", "", "", 1}},
        // Fields 4 to 7 are trimmed; 1 to 3 keep their blanks.
        {"quendlegamestarter:// g | real | x | C\t| m |\xE3\x80\x80"
         "a | c \r\n",
         {1, " g ", " real ", " x ", "C", "m", "a", "c", 1}},
        {"quendlegamestarter://pcregisterv2|real|x|C",
         {1, "pcregisterv2", "real", "x", "C", "", "", "", 0}},
        {"quendlegamestarter://PCVerifyV2|real|x|C",
         {1, "pcverifyv2", "real", "x", "C", "", "", "", 0}},
        {"quendlegamestarter://pcspec2|real|x|C", {1, "pcspec2", "real", "x", "C", "", "", "", 0}},
        // Text before the scheme is kept as part of the first field.
        {"x quendlegamestarter://g|m|e|c|1|2|3|4|5", {1, "x g", "m", "e", "c", "1", "2", "3", 1}},
        {"quendlegamestarter://g/|m/|e/|c/", {1, "g/", "m/", "e", "c", "", "", "", 1}},
    };
    // The text is streamed into every expectation so a failing field names the input that produced
    // it.
    for (const auto& c : cases) {
        Parsed p = Parse(c.text);
        const Parsed& e = c.expected;
        EXPECT_EQ(p.result, e.result) << c.text;
        EXPECT_EQ(p.command, e.command) << c.text;
        EXPECT_EQ(p.mode, e.mode) << c.text;
        EXPECT_EQ(p.exeName, e.exeName) << c.text;
        EXPECT_EQ(p.encStr, e.encStr) << c.text;
        EXPECT_EQ(p.mid, e.mid) << c.text;
        EXPECT_EQ(p.agent, e.agent) << c.text;
        EXPECT_EQ(p.channel, e.channel) << c.text;
        EXPECT_EQ(p.isGameStart, e.isGameStart) << c.text;
    }
}

// Each text must give result 0. The refusals cover a missing or uppercase scheme, fewer than four
// fields, and lowercase %7c, which stays as one field. They also cover an executable or credential
// field that is left empty after cleaning, such as "/ /" or "/", and a scheme with nothing after
// it.
TEST(LaunchUrlTest, RefusedTexts) {
    const std::string cases[] = {
        "",
        "mygame|real|Game.exe|CRED",
        "QUENDLEGAMESTARTER://mygame|real|Game.exe|CRED",
        "quendlegamestarter://mygame|real|Game.exe",
        "quendlegamestarter://mygame%7creal%7cGame.exe%7cCRED",
        "quendlegamestarter://g|real|x|/ /",
        "quendlegamestarter://g|real|/|C",
        "quendlegamestarter://||||||||",
        "\"quendlegamestarter://\"",
    };
    for (const auto& text : cases)
        EXPECT_EQ(Parse(text).result, 0) << text;
}

// Huge, delimiter-only, binary and broken UTF-8 texts only need to finish with result 0 or 1. The
// first case also shows that a long first field is kept whole.
TEST(LaunchUrlTest, HostileTextsEndCleanly) {
    std::string binary;
    // Because 7 and 256 share no factor, each run of 256 values of i yields every byte value once,
    // so 4096 iterations give sixteen full passes over all bytes, NUL included.
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>(i * 7 % 256));
    const std::string cases[] = {
        "quendlegamestarter://" + std::string(1 << 20, 'a') + "|b|c|d",
        "quendlegamestarter://" + std::string(100000, '|'),
        "quendlegamestarter://" + binary,
        "quendlegamestarter://\xff\xfe|\xc3|\xed\xa0\x80|\x80\x80",
    };
    for (const auto& text : cases) {
        Parsed p = Parse(text);
        EXPECT_TRUE(p.result == 0 || p.result == 1);
    }
    // The 1 MiB run of 'a' survives unchanged, so the command length must equal 1 << 20.
    EXPECT_EQ(Parse(cases[0]).command.size(), 1u << 20);
}

// Leading delimiters are skipped, and position ends one past the delimiter that closed the token.
// In "||a||b|", 'a' sits at 2 and is closed at 3, so position becomes 4; 'b' at 5 is closed at 6,
// giving 7. At the end of the text the call returns "" and sets -1, and further calls stay at -1.
TEST(NextTokenTest, TokenizerPositions) {
    int position = 0;
    EXPECT_EQ(NextToken("||a||b|", "|", position), "a");
    EXPECT_EQ(position, 4);
    EXPECT_EQ(NextToken("||a||b|", "|", position), "b");
    EXPECT_EQ(position, 7);
    EXPECT_EQ(NextToken("||a||b|", "|", position), "");
    EXPECT_EQ(position, -1);
    EXPECT_EQ(NextToken("||a||b|", "|", position), "");
    EXPECT_EQ(position, -1);

    position = 0;
    EXPECT_EQ(NextToken("abc", "|", position), "abc");
    // Without a closing delimiter, "abc" runs to the end and position becomes length + 1, 3 + 1 =
    // 4.
    EXPECT_EQ(position, 4);  // one past the end: the next call finds nothing
    EXPECT_EQ(NextToken("abc", "|", position), "");
    EXPECT_EQ(position, -1);

    // A start past the end of the text is treated as the end: empty token, position -1.
    position = 99;
    EXPECT_EQ(NextToken("abc", "|", position), "");
    EXPECT_EQ(position, -1);
}
