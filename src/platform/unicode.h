#pragma once
// Conversions between UTF-16 and UTF-8. Text that is not well formed (unpaired surrogates,
// invalid UTF-8) converts with U+FFFD in place of each bad unit.
#include <string>
#include <string_view>

namespace platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace platform
