#pragma once
// Command-line text as the Windows program sees it, rebuilt from and split back into arguments
// by the Windows C runtime's rules.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The longest command line a program can be started with, in UTF-16 units, its terminating zero
// included (the Windows limit, kept on every system so that both behave alike).
inline constexpr size_t kCommandLineLimit = 32767;

// The text after the program name: the arguments joined with one blank, each quoted only
// where it is empty or holds a blank, tab or double quote.
std::string JoinCommandLineArguments(const std::vector<std::string>& arguments);

// Text as it goes between quotes by the C runtime's rules: each quote and the backslashes before
// it escaped, and trailing backslashes doubled when a closing quote follows.
std::string EscapeInsideQuotes(const std::string& text, bool closingQuoteFollows);

// Quotes one argument by the C runtime's rules when it needs quoting.
std::string QuoteCommandLineArgument(const std::string& argument);

// Splits a whole command line (program name first) into arguments: the program name ends at
// the next blank or, when quoted, at the closing quote; the rest follows the C runtime's
// rules for quotes and backslashes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace platform
