/*
 * Converts between UTF-8 and UTF-16 and repairs malformed UTF-8. DecodeUtf8Sequence is the one
 * validator: ToWellFormedUtf8, Utf16Length and Utf8ToUtf16 walk the text through it, and on each
 * failure they emit U+FFFD and step over a single byte. Utf16ToUtf8 joins surrogate pairs and
 * replaces a lone surrogate. AppendUtf8 and AppendUtf16 encode the resulting values.
 */
#include "platform/unicode.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Picks 1 to 4 bytes by range. For example, 0x20AC yields E2, then 0x80|0x02 = 82, then 0x80|0x2C
// = AC.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A supplementary value minus 0x10000 leaves 20 bits, split into halves of 10 bits each; for
// example, 0x1F600 becomes 0xF600, which gives D83D and DE00.
void AppendUtf16(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | c >> 10);
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
}

}  // namespace

bool DecodeUtf8Sequence(std::string_view text, size_t& i, char32_t& c) {
    // The caller must keep i < text.size(), because text[i] is read without a bounds check.
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    char32_t smallest;
    char32_t value;
    if (lead < 0x80) {
        length = 1, smallest = 0, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, smallest = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, smallest = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, smallest = 0x10000, value = lead & 0x07;
    } else {
        return false;
    }
    // Written as a subtraction so that i + length cannot overflow.
    if (length > text.size() - i)
        return false;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = value << 6 | (next & 0x3F);
    }
    // Catches overlong forms; for example, C0 80 builds 0, which is below the smallest value of
    // 0x80 for two bytes.
    if (value < smallest || value > 0x10FFFF || IsHighSurrogate(value) || IsLowSurrogate(value))
        return false;
    c = value;
    i += length;
    return true;
}

std::string ToWellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        char32_t c;
        if (DecodeUtf8Sequence(text, i, c)) {
            out.append(text.substr(start, i - start));
        } else {
            AppendUtf8(kReplacement, out);
            // Skipping only one byte lets a valid sequence that starts inside a cut one be
            // decoded; E2 82 41 gives U+FFFD, U+FFFD, 'A'.
            ++i;
        }
    }
    return out;
}

size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        // A failed decode leaves c untouched, so the preset value makes each bad byte count as one
        // unit.
        char32_t c = kReplacement;
        if (!DecodeUtf8Sequence(text, i, c))
            ++i;
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // For example, D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        AppendUtf8(c, out);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // The UTF-16 output never has more units than the input has bytes, since four bytes give two
    // units and shorter sequences or bad bytes give one.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (!DecodeUtf8Sequence(text, i, c)) {
            c = kReplacement;
            ++i;
        }
        AppendUtf16(c, out);
    }
    return out;
}

}  // namespace platform
