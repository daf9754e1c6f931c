#pragma once
// Conversions between UTF-16 and UTF-8. Text that is not well formed (unpaired surrogates,
// invalid UTF-8) converts with U+FFFD in place of each bad unit.
#include <string>
#include <string_view>

namespace platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// The text with each malformed UTF-8 sequence replaced by U+FFFD.
std::string ToWellFormedUtf8(std::string_view text);

// The number of UTF-16 units the text takes, each malformed byte counting as one U+FFFD.
size_t Utf16Length(std::string_view text);

// Decodes the well-formed UTF-8 sequence at text[i] into `c` and moves i past it; false, with i
// unchanged, when the sequence there is malformed (overlong, surrogate, beyond U+10FFFF, cut).
bool DecodeUtf8Sequence(std::string_view text, size_t& i, char32_t& c);

}  // namespace platform
