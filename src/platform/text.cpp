/*
 * Holds ASCII-only case mapping and comparison, substring search, replace and removal, and
 * white-space trimming. Trimming tests each end of the text against a fixed table of UTF-8
 * white-space forms and strips one whole character per pass until no entry matches, so a multibyte
 * space is never cut in half. Trim runs TrimRight and then TrimLeft, which makes two copies of the
 * text.
 */
#include "platform/text.h"

#include <array>

namespace platform {

namespace {

// The UTF-8 forms of the white-space characters, longest first where they share a prefix.
constexpr std::array<std::string_view, 23> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80",
};

// Gives the byte length of the first table entry the text begins with; the 0 for no match is what
// ends the trim loop in TrimLeft.
size_t LeadingSpaceLength(std::string_view text) {
    for (auto ws : kWhiteSpace) {
        if (text.starts_with(ws))
            return ws.size();
    }
    return 0;
}

size_t TrailingSpaceLength(std::string_view text) {
    for (auto ws : kWhiteSpace) {
        if (text.ends_with(ws))
            return ws.size();
    }
    return 0;
}

}  // namespace

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

// Because only A-Z are folded, equal texts have equal byte lengths, so a size mismatch can be
// rejected before any byte is compared.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position without moving `pos` forward, so the text is
    // returned as it is.
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // For example, ReplaceAll("aaa", "aa", "b") finds a hit at 0 and moves pos to 2; the next find
    // fails and the tail "a" is appended, giving "ba".
    for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

std::string RemoveAll(std::string_view text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c)
            out.push_back(ch);
    }
    return out;
}

std::string TrimRight(std::string_view text) {
    // Each pass removes one character, so " \t" takes two passes; the loop stops when no table
    // entry ends the text.
    while (size_t n = TrailingSpaceLength(text))
        text.remove_suffix(n);
    return std::string(text);
}

std::string TrimLeft(std::string_view text) {
    while (size_t n = LeadingSpaceLength(text))
        text.remove_prefix(n);
    return std::string(text);
}

std::string Trim(std::string_view text) {
    return TrimLeft(TrimRight(text));
}

}  // namespace platform
