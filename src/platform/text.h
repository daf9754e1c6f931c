#pragma once
// Text helpers shared across the program. Strings are UTF-8; case changes and case-insensitive
// comparisons touch the letters A-Z only.
#include <string>
#include <string_view>

namespace platform {

char AsciiLower(char c);
char AsciiUpper(char c);
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

bool Contains(std::string_view text, std::string_view part);
// Replaces every occurrence, left to right; inserted text is not scanned again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string RemoveAll(std::string_view text, char c);

// White space as the wide-character space test knows it: the ASCII blanks and controls
// TAB, LF, VT, FF, CR, SP, plus the Unicode space characters (in their UTF-8 form).
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace platform
