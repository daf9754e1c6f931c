// The version-block parser on its own: the translation rules and damaged blocks.
#include "integrity/version_resource.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "integrity/version_resource_writer.h"
#include "support/pe_builder.h"

using integrity::Bytes;
using integrity::VersionTranslation;

namespace {

// A translation list, the user's language, and the language expected from the named rule.
struct RuleCase {
    const char* rule;
    std::vector<uint16_t> languages;
    uint16_t user;
    uint16_t chosen;
};

// The rules apply in order. For example, user 0x0412 with no exact match takes 0x0812, since both
// have low byte 0x12. A German user skips 0x0400 when 0x0000 is present, and takes the first
// English variant, 0x0809, when 0x0009 is absent. An empty list gives no translation.
TEST(ChooseTranslation, FirstRuleThatFindsAnEntryWins) {
    for (const RuleCase& c : {
             RuleCase{"1 same language", {0x0812, 0x0412}, 0x0412, 0x0412},
             RuleCase{"2 same low 8 bits", {0x0409, 0x0812}, 0x0412, 0x0812},
             RuleCase{"3 neutral", {0x0409, 0x0000, 0x0400}, 0x0407, 0x0000},
             RuleCase{"4 low 8 bits 0", {0x0412, 0x0400}, 0x0407, 0x0400},
             RuleCase{"5 English", {0x0412, 0x0809, 0x0009}, 0x0407, 0x0009},
             RuleCase{"6 any English", {0x0412, 0x0809, 0x0409}, 0x0407, 0x0809},
             RuleCase{"7 first", {0x0412, 0x0411}, 0x0407, 0x0412},
         }) {
        std::vector<VersionTranslation> table;
        for (uint16_t language : c.languages)
            table.push_back({language, 0x04b0});
        auto chosen = integrity::ChooseTranslation(table, c.user);
        ASSERT_TRUE(chosen) << c.rule;
        EXPECT_EQ(chosen->language, c.chosen) << c.rule;
    }
    EXPECT_FALSE(integrity::ChooseTranslation({}, 0x0409));
}

class DamagedBlock : public testing::Test {
protected:
    // One English table with two strings; each test damages a copy or block_ itself.
    DamagedBlock() {
        block_ = integrity::WriteVersionResource(testsupport::MakeVersionResource(
            {{{0x0409, 0x04b0}, {{"CompanyName", "Brisvale"}, {"ProductVersion", "1.2"}}}}));
    }
    std::string Read(const std::vector<uint8_t>& block) const {
        // Always reads as an English user, matching the block's only translation.
        return integrity::VersionString(Bytes(block), "ProductVersion", 0x0409);
    }
    // Offset of the node whose key is `key`.
    size_t NodeOffset(std::u16string_view key) const {
        // The key as UTF-16 little-endian, the form stored in the block.
        std::vector<uint8_t> pattern;
        for (char16_t c : key) {
            pattern.push_back(static_cast<uint8_t>(c));
            pattern.push_back(static_cast<uint8_t>(c >> 8));
        }
        auto at = std::search(block_.begin(), block_.end(), pattern.begin(), pattern.end());
        EXPECT_NE(at, block_.end());
        // Backs up over the three 16-bit header words (wLength, wValueLength, wType) that precede
        // each key.
        return static_cast<size_t>(at - block_.begin()) - 6;
    }
    // Offset of the value of that node: after the header, the key, its NUL and padding.
    size_t TextOffset(std::u16string_view key) const {
        // Header plus key plus NUL, rounded up to 4 bytes. Example: "ProductVersion" has 14 units,
        // so 6 + 30 = 36, already aligned.
        return NodeOffset(key) + (6 + 2 * (key.size() + 1) + 3) / 4 * 4;
    }
    // Writes little-endian; at() throws rather than writing past the block.
    void Put16(size_t offset, uint16_t value) {
        block_.at(offset) = static_cast<uint8_t>(value);
        block_.at(offset + 1) = static_cast<uint8_t>(value >> 8);
    }

    std::vector<uint8_t> block_;
};

TEST_F(DamagedBlock, ReadsTheUndamagedBlock) {
    EXPECT_EQ(Read(block_), "1.2");
}

TEST_F(DamagedBlock, EveryTruncationIsEmpty) {
    for (size_t size = 0; size < block_.size(); ++size)
        EXPECT_EQ(Read(std::vector<uint8_t>(block_.begin(), block_.begin() + size)), "")
            << "size " << size;
}

// The field is a byte offset inside the node header. After each case block_ is restored so damage
// never accumulates.
TEST_F(DamagedBlock, LengthsThatDoNotFitStopTheLookup) {
    struct Case {
        std::u16string_view node;
        size_t field;  // 0 wLength, 2 wValueLength
        uint16_t value;
        const char* expected;
    };
    for (const Case& c : {
             Case{u"StringFileInfo", 0, 0, ""},  // shorter than its header
             Case{u"StringFileInfo", 0, 5, ""},
             Case{u"StringFileInfo", 0, 0xffff, ""},  // past the root's end
             Case{u"040904B0", 0, 0xffff, ""},
             Case{u"CompanyName", 0, 0, ""},           // siblings after it are unreachable
             Case{u"VS_VERSION_INFO", 2, 0xffff, ""},  // value hides every child
             Case{u"StringFileInfo", 2, 0xffff, ""},
             Case{u"ProductVersion", 2, 0xffff, "1.2"},  // the text still ends at its NUL
             Case{u"ProductVersion", 2, 0, "1.2"},
         }) {
        std::vector<uint8_t> saved = block_;
        Put16(NodeOffset(c.node) + c.field, c.value);
        EXPECT_EQ(Read(block_), c.expected)
            << std::string(c.node.begin(), c.node.end()) << " field " << c.field;
        block_ = saved;
    }
}

TEST_F(DamagedBlock, TextWithoutNulEndsWithItsNode) {
    // Text offset + 6 is the fourth unit, the NUL after "1.2"; overwriting it leaves the text to
    // end where its node does.
    Put16(TextOffset(u"ProductVersion") + 6, 'x');  // "1.2\0" -> "1.2x", the node's last unit
    EXPECT_EQ(Read(block_), "1.2x");
}

TEST_F(DamagedBlock, KeyWithoutNulIsNoKey) {
    size_t node = NodeOffset(u"ProductVersion");
    // 6 + 28 bytes covers the header and the 14 key units but not the key's NUL.
    Put16(node, 6 + 2 * 14);  // the node ends inside its key
    EXPECT_EQ(Read(block_), "");
}

TEST_F(DamagedBlock, UnpairedSurrogatesBecomeReplacementCharacters) {
    size_t text = TextOffset(u"ProductVersion");
    // Replaces '1' with a lone high surrogate and, at +4, '2' with a lone low one; each becomes
    // U+FFFD, encoded EF BF BD.
    Put16(text, 0xD800);
    Put16(text + 4, 0xDC00);
    EXPECT_EQ(Read(block_), "\xef\xbf\xbd.\xef\xbf\xbd");
}

// Puts each of five values at every even offset; any result must be no longer than the block
// itself.
TEST_F(DamagedBlock, EveryDamagedWordStaysInsideTheBlock) {
    // Run under the sanitizers: any read outside the block fails there.
    for (size_t offset = 0; offset + 1 < block_.size(); offset += 2) {
        for (uint16_t value : {0x0000, 0x0006, 0x0007, 0x7fff, 0xffff}) {
            std::vector<uint8_t> damaged = block_;
            damaged[offset] = static_cast<uint8_t>(value);
            damaged[offset + 1] = static_cast<uint8_t>(value >> 8);
            std::string result = Read(damaged);
            EXPECT_LE(result.size(), block_.size()) << offset;
        }
    }
}

}  // namespace
