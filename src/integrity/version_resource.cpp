/*
 * Walks a version block of nested nodes, each a 6-byte header, a NUL-terminated UTF-16 key, a
 * value and children, laid out on 4-byte boundaries. FindNode follows a backslash path down from
 * the root, matching keys without regard to ASCII case. QueryVersionValue and QueryVersionText
 * return the found node's value as bytes or as text. VersionString reads the Translation table,
 * chooses one language and code-page pair, and reads the value under StringFileInfo for that pair.
 * Every read is checked with Fits against the enclosing node's end, and offsets are clamped to it.
 */
#include "integrity/version_resource.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/text.h"
#include "platform/unicode.h"

namespace integrity {
namespace {

constexpr uint64_t kNodeHeaderSize = 6;  // wLength, wValueLength, wType
constexpr uint16_t kTextValue = 1;

uint64_t AlignTo32Bits(uint64_t offset) {
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    return (offset + 3) & ~uint64_t{3};
}

// One node of the block: a header, a NUL-terminated UTF-16 key, a value and children, each
// starting at a 32-bit boundary of the block.
struct Node {
    uint64_t keyOffset = 0;
    uint64_t keyUnits = 0;
    uint64_t valueOffset = 0;
    uint64_t valueSize = 0;  // in bytes, cut at the node's end
    uint64_t childrenOffset = 0;
    uint64_t end = 0;
};

// Reads the node at `offset`, which must end by `limit` (its parent's end).
std::optional<Node> ReadNode(Bytes block, uint64_t offset, uint64_t limit) {
    if (!Fits(limit, offset, kNodeHeaderSize))
        return std::nullopt;
    const uint8_t* header = block.data() + offset;
    uint16_t length = Le16(header);
    uint16_t valueLength = Le16(header + 2);
    uint16_t type = Le16(header + 4);
    // A length below the header size is rejected, which guarantees that FindChild always moves
    // forward.
    if (length < kNodeHeaderSize || !Fits(limit, offset, length))
        return std::nullopt;
    Node node;
    node.end = offset + length;
    node.keyOffset = offset + kNodeHeaderSize;
    uint64_t at = node.keyOffset;
    // A key with no NUL before the node's end makes the whole node unreadable.
    while (true) {
        if (!Fits(node.end, at, 2))
            return std::nullopt;
        if (Le16(block.data() + at) == 0)
            break;
        at += 2;
    }
    node.keyUnits = (at - node.keyOffset) / 2;
    // The value follows the key's NUL on a 4-byte boundary: for a node at 0 with key "Ab", the NUL
    // is at 10, so the value starts at 12.
    node.valueOffset = std::min(AlignTo32Bits(at + 2), node.end);
    // For a text node wValueLength counts UTF-16 units, so 5 becomes 10 bytes.
    uint64_t declaredSize = type == kTextValue ? uint64_t{valueLength} * 2 : valueLength;
    node.valueSize = std::min(declaredSize, node.end - node.valueOffset);
    // This uses the declared size, not the clamped one, so an oversized value puts the children at
    // the node's end, leaving none.
    node.childrenOffset = std::min(AlignTo32Bits(node.valueOffset + declaredSize), node.end);
    return node;
}

bool KeyEquals(Bytes block, const Node& node, std::string_view name) {
    if (node.keyUnits != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        uint16_t unit = Le16(block.data() + node.keyOffset + 2 * i);
        // Units above 0x7f never match, so a key holding non-ASCII text cannot be found.
        if (unit > 0x7f ||
            platform::AsciiLower(static_cast<char>(unit)) != platform::AsciiLower(name[i]))
            return false;
    }
    return true;
}

std::optional<Node> FindChild(Bytes block, const Node& parent, std::string_view name) {
    uint64_t offset = parent.childrenOffset;
    while (std::optional<Node> child = ReadNode(block, offset, parent.end)) {
        if (KeyEquals(block, *child, name))
            return child;
        offset = AlignTo32Bits(child->end);  // wLength >= 6, so this always moves on
    }
    return std::nullopt;
}

std::optional<Node> FindNode(Bytes block, std::string_view path) {
    // The root's own key is not compared. A leading "\\" gives an empty first segment, which is
    // skipped, so "\\VarFileInfo\\Translation" descends through "VarFileInfo" and then
    // "Translation".
    std::optional<Node> node = ReadNode(block, 0, block.size());
    while (node && !path.empty()) {
        size_t separator = path.find('\\');
        std::string_view key = path.substr(0, separator);
        path = separator == std::string_view::npos ? "" : path.substr(separator + 1);
        if (!key.empty())
            node = FindChild(block, *node, key);
    }
    return node;
}

uint16_t Low8(uint16_t language) {
    // Compares only the low byte, so 0x0409 and 0x0809 match each other.
    return language & 0xff;
}

std::string ValuePath(VersionTranslation translation, std::string_view valueName) {
    char prefix[32];
    // Language 0x0409 with code page 0x04b0 gives "\\StringFileInfo\\040904b0\\". The lower-case
    // hex still finds a key written in upper case, because key matching ignores case.
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", translation.language,
                  translation.codePage);
    return prefix + std::string(valueName);
}

}  // namespace

std::optional<Bytes> QueryVersionValue(Bytes block, std::string_view path) {
    std::optional<Node> node = FindNode(block, path);
    if (!node)
        return std::nullopt;
    return block.subspan(node->valueOffset, node->valueSize);
}

std::optional<std::u16string> QueryVersionText(Bytes block, std::string_view path) {
    std::optional<Node> node = FindNode(block, path);
    if (!node)
        return std::nullopt;
    // The text runs to its NUL; writers disagree on whether wValueLength counts units or bytes.
    std::u16string text;
    for (uint64_t at = node->valueOffset; Fits(node->end, at, 2); at += 2) {
        char16_t unit = Le16(block.data() + at);
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

std::optional<std::vector<VersionTranslation>> ReadTranslations(Bytes block) {
    std::optional<Bytes> value = QueryVersionValue(block, "\\VarFileInfo\\Translation");
    if (!value)
        return std::nullopt;
    std::vector<VersionTranslation> translations;
    // Each entry takes 4 bytes, and 1 to 3 trailing bytes are ignored. An empty value gives an
    // empty table, not nullopt.
    for (size_t at = 0; at + 4 <= value->size(); at += 4)
        translations.push_back({Le16(value->data() + at), Le16(value->data() + at + 2)});
    return translations;
}

std::optional<VersionTranslation> ChooseTranslation(
    const std::vector<VersionTranslation>& translations, uint16_t userLanguage) {
    // Each rule scans the whole table; the first rule that finds an entry wins.
    const std::array<bool (*)(uint16_t, uint16_t), 6> rules = {
        [](uint16_t language, uint16_t user) { return language == user; },
        [](uint16_t language, uint16_t user) { return Low8(language) == Low8(user); },
        [](uint16_t language, uint16_t) { return language == 0; },
        [](uint16_t language, uint16_t) { return Low8(language) == 0; },
        [](uint16_t language, uint16_t) { return language == 9; },
        [](uint16_t language, uint16_t) { return Low8(language) == 9; },
    };
    // With user language 0x0407 and the table {0x0409, 0x0000}, the first two rules find nothing
    // and the third picks 0x0000. Only when no rule matches does the first entry win.
    for (auto fits : rules)
        for (VersionTranslation translation : translations)
            if (fits(translation.language, userLanguage))
                return translation;
    if (translations.empty())
        return std::nullopt;
    return translations.front();
}

bool IsVersionValueName(std::string_view name) {
    for (std::string_view known : kVersionValueNames)
        if (name == known)
            return true;
    return false;
}

std::string VersionString(Bytes block, std::string_view valueName, uint16_t userLanguage) {
    std::optional<std::vector<VersionTranslation>> translations = ReadTranslations(block);
    if (!translations)
        return "";
    std::optional<VersionTranslation> chosen = ChooseTranslation(*translations, userLanguage);
    // The name is checked again here because VersionString is also reachable without going through
    // ReadVersionString.
    if (!chosen || !IsVersionValueName(valueName))
        return "";
    std::optional<std::u16string> text = QueryVersionText(block, ValuePath(*chosen, valueName));
    return text ? platform::Utf16ToUtf8(*text) : "";
}

}  // namespace integrity
