/*
 * These tests check the command-line quoting helpers against the runtime's parsing rules.
 * JoinCommandLineArguments quotes an argument only when it is empty or holds blanks or quotes, and
 * escapes backslashes only where they come before a quote. SplitCommandLine applies the runtime's
 * backslash and quote rules to every argument except the program name. The round-trip test shows
 * that splitting joined arguments returns them unchanged.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

using namespace platform;
using Args = std::vector<std::string>;

TEST(CommandLineTest, QuotesOnlyWhereNeeded) {
    EXPECT_EQ(JoinCommandLineArguments({"quendlegamestarter://a|b|c|d"}),
              "quendlegamestarter://a|b|c|d");
    EXPECT_EQ(JoinCommandLineArguments({"a b", "c"}), "\"a b\" c");
    EXPECT_EQ(JoinCommandLineArguments({"say \"hi\""}), "\"say \\\"hi\\\"\"");
    // "C:\\dir\\" stays unquoted with one backslash, while in "x y\\" the backslash comes before
    // the closing quote and so is doubled.
    EXPECT_EQ(JoinCommandLineArguments({"C:\\dir\\", "x y\\"}), "C:\\dir\\ \"x y\\\\\"");
    EXPECT_EQ(JoinCommandLineArguments({""}), "\"\"");
    EXPECT_EQ(JoinCommandLineArguments({}), "");
}

TEST(CommandLineTest, SplitFollowsRuntimeRules) {
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"\"C:\\Games\\a b.exe\" -q", {"C:\\Games\\a b.exe", "-q"}},
        {"\"/tmp/x\" ", {"/tmp/x"}},
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},    // 2n+1 backslashes: n and a quote
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},  // 2n backslashes: n, quote toggles
        {"prog a\\b", {"prog", "a\\b"}},            // backslashes alone stay
        {"prog \"a\"\"b\"", {"prog", "a\"b"}},      // doubled quote inside quotes
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog  \t a\t\tb ", {"prog", "a", "b"}},
        {"\"prog\\\" x", {"prog\\", "x"}},  // the program name has no escapes
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLineTest, JoinedArgumentsSplitBackUnchanged) {
    const Args cases[] = {
        {"plain"},
        {"with blank", "tab\there", "quote\"inside"},
        {"trailing\\", "trailing blank\\", "\\\\\"", ""},
        {"\"quendlegamestarter://g|real|x|CRED\"", "a\\\\b c"},
        {"\xED\x99\x8D \xED\x99\x8D"},
    };
    for (const Args& args : cases) {
        Args split =
            SplitCommandLine("\"/opt/q/quendlegamestarter\" " + JoinCommandLineArguments(args));
        split.erase(split.begin());
        EXPECT_EQ(split, args);
    }
}
