#pragma once
// The seam between the program's UTF-8 strings and the wide-character Windows API, and handles
// that close themselves. Private to the Windows side of the platform layer and its tests.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace platform::win32 {

// UTF-16 for the wide API; malformed UTF-8 becomes U+FFFD.
inline std::wstring Wide(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

inline std::string Narrow(std::wstring_view text) {
    return Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
// A kernel handle closed on every path; an invalid handle is held as null.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

inline UniqueHandle Adopt(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Asks a function that fills a wide buffer and answers the units it needs, growing the buffer
// until the answer fits. "" when it fails.
template <typename Fill>
std::wstring FillGrowing(Fill fill, DWORD start = MAX_PATH) {
    std::wstring buffer(start, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD got = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0)
            return L"";
        if (got < buffer.size()) {
            buffer.resize(got);
            return buffer;
        }
        buffer.resize(buffer.size() * 2 > got ? buffer.size() * 2 : got + 1);
    }
    return L"";
}

}  // namespace platform::win32
