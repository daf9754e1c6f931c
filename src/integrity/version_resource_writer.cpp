/*
 * Builds a VS_VERSIONINFO block as a tree of Node values and writes it depth-first.
 * WriteVersionResource makes the root with the fixed file info as its binary value, then adds a
 * StringFileInfo child holding one table node per string table. A VarFileInfo child follows only
 * when translations are given. Append writes each node's header, key, value and children, and
 * patches the node's length once its children are written.
 */
#include "integrity/version_resource_writer.h"

#include <cstdio>

#include "platform/unicode.h"

namespace integrity {
namespace {

constexpr uint16_t kBinaryValue = 0;
constexpr uint16_t kTextValue = 1;

struct Node {
    std::u16string key;
    uint16_t type = kTextValue;
    uint16_t valueLength = 0;  // in bytes for binary values, in UTF-16 units for text
    std::vector<uint8_t> value;
    std::vector<Node> children;
};

// Little-endian, low byte first.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
void PadTo32Bits(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}
void PutText(std::vector<uint8_t>& out, std::u16string_view text) {
    for (char16_t c : text)
        Put16(out, c);
    Put16(out, 0);
}

// Header, key, value and children; wLength covers them all but no padding after the last.
void Append(const Node& node, std::vector<uint8_t>& out) {
    // Padding comes before `start`, so alignment bytes count toward the parent's length but never
    // the node's own.
    PadTo32Bits(out);
    size_t start = out.size();
    Put16(out, 0);
    Put16(out, node.valueLength);
    Put16(out, node.type);
    PutText(out, node.key);
    PadTo32Bits(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children)
        Append(child, out);
    size_t length = out.size() - start;
    // The length is known only after the children, so the first field is written as 0 and patched
    // here; a 40-byte node gets 0x28, 0x00.
    out[start] = static_cast<uint8_t>(length);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
}

// {1, 2, 3, 4} gives High 0x00010002 and Low 0x00030004.
uint32_t High(const std::array<uint16_t, 4>& v) {
    return static_cast<uint32_t>(v[0]) << 16 | v[1];
}
uint32_t Low(const std::array<uint16_t, 4>& v) {
    return static_cast<uint32_t>(v[2]) << 16 | v[3];
}

// VS_FIXEDFILEINFO of an application for 32-bit Windows NT.
std::vector<uint8_t> FixedFileInfo(const VersionResourceDescription& d) {
    // Thirteen 32-bit fields make 52 bytes, matching the valueLength the root declares.
    std::vector<uint8_t> out;
    for (uint32_t v :
         {0xFEEF04BDu, 0x00010000u, High(d.fileVersion), Low(d.fileVersion), High(d.productVersion),
          Low(d.productVersion), 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
        Put32(out, v);
    return out;
}

Node StringNode(const std::string& key, const std::string& value) {
    std::u16string text = platform::Utf8ToUtf16(value);
    // A value "1.0" gives valueLength 4: three units and the NUL that PutText appends.
    Node node{
        platform::Utf8ToUtf16(key), kTextValue, static_cast<uint16_t>(text.size() + 1), {}, {}};
    PutText(node.value, text);
    return node;
}

std::u16string TranslationKey(VersionTranslation t) {
    // Eight hex digits plus the NUL; language 0x0409 with code page 0x04B0 gives "040904B0".
    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", t.language, t.codePage);
    return platform::Utf8ToUtf16(key);
}

Node StringFileInfo(const std::vector<VersionStringTable>& tables) {
    Node info{u"StringFileInfo", kTextValue, 0, {}, {}};
    for (const VersionStringTable& table : tables) {
        Node tableNode{TranslationKey(table.translation), kTextValue, 0, {}, {}};
        for (const auto& [key, value] : table.strings)
            tableNode.children.push_back(StringNode(key, value));
        info.children.push_back(std::move(tableNode));
    }
    return info;
}

Node VarFileInfo(const std::vector<VersionTranslation>& translations) {
    Node var{u"Translation", kBinaryValue, 0, {}, {}};
    for (VersionTranslation t : translations) {
        Put16(var.value, t.language);
        Put16(var.value, t.codePage);
    }
    // A binary value, so it is counted in bytes: two entries give 8.
    var.valueLength = static_cast<uint16_t>(var.value.size());
    return Node{u"VarFileInfo", kTextValue, 0, {}, {std::move(var)}};
}

}  // namespace

std::vector<VersionTranslation> TranslationsOf(const std::vector<VersionStringTable>& tables) {
    std::vector<VersionTranslation> translations;
    for (const VersionStringTable& table : tables)
        translations.push_back(table.translation);
    return translations;
}

std::vector<uint8_t> WriteVersionResource(const VersionResourceDescription& description) {
    Node root{u"VS_VERSION_INFO", kBinaryValue, 52, FixedFileInfo(description), {}};
    root.children.push_back(StringFileInfo(description.stringTables));
    // Unset translations write no VarFileInfo; an empty vector still writes one with an empty
    // Translation value.
    if (description.translations)
        root.children.push_back(VarFileInfo(*description.translations));
    std::vector<uint8_t> out;
    Append(root, out);
    return out;
}

}  // namespace integrity
