/*
 * Builds a PE image that has a version resource, then damages one little-endian word of its
 * resource tree or its resource directory entry and checks that the version lookup finds nothing.
 * SetUp parses the undamaged file and records the offsets that each damage case writes to. Each
 * case then pokes one word, parses again and expects the parse to succeed.
 */
#include "integrity/resource_tree.h"

#include <gtest/gtest.h>

#include "support/pe_builder.h"

using integrity::Bytes;
using integrity::PeError;
using integrity::PeImage;

namespace {

// Where the builder puts the parts of its resource tree, from the start of .rsrc.
constexpr uint32_t kRootEntry = 0x10, kNameDirectory = 0x18, kNameEntry = 0x28,
                   kLanguageEntry = 0x40, kDataEntry = 0x48;

struct TreeDamage {
    const char* name;
    uint32_t offset;  // from the start of .rsrc; kNoOffset: the resource directory entry
    uint32_t value;
};
// Marks a case that writes the resource directory entry instead of a word inside .rsrc.
constexpr uint32_t kNoOffset = 0xFFFFFFFF;

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const TreeDamage& c, std::ostream* os) {
    *os << c.name;
}

class DamagedResourceTree : public testing::TestWithParam<TreeDamage> {
protected:
    void SetUp() override {
        testsupport::PeBuildOptions options;
        options.version =
            testsupport::MakeVersionResource({{{0x0409, 0x04b0}, {{"ProductVersion", "1.0"}}}});
        file_ = testsupport::BuildPeImage(options);
        ASSERT_EQ(Parse(), PeError::kNone);
        // Taken as the last section's file offset, where the builder places .rsrc.
        rsrc_ = image_.sections().back().pointerToRawData;
        // The resource table is entry 2 of the 8-byte data directory entries, which begin 112
        // bytes into the optional header.
        resourceEntry_ = image_.optionalHeaderOffset() + 112 + 2 * 8;
    }
    PeError Parse() {
        return PeImage::Parse(Bytes(reinterpret_cast<const uint8_t*>(file_.data()), file_.size()),
                              image_);
    }
    // Writes the low byte first, and at() throws if the word would pass the end of the file.
    void Poke32(uint64_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file_.at(offset + i) = static_cast<char>(value >> (8 * i));
    }

    std::string file_;
    PeImage image_;
    uint64_t rsrc_ = 0;
    uint64_t resourceEntry_ = 0;
};

TEST_F(DamagedResourceTree, FindsTheVersionResource) {
    // Asking for 0x0412, a language the image lacks, still returns the only block.
    auto block = integrity::FindVersionResource(image_, 0x0412);
    ASSERT_TRUE(block);
    // wLength is the low 16 bits of the block's first word, so the returned span must cover
    // exactly that many bytes.
    EXPECT_EQ(block->size(), integrity::Le32(block->data()) & 0xffff);  // wLength: all of it
}

TEST_P(DamagedResourceTree, FindsNothing) {
    const TreeDamage& d = GetParam();
    Poke32(d.offset == kNoOffset ? resourceEntry_ : rsrc_ + d.offset, d.value);
    // The damage must only defeat the resource walk, not the PE parse itself.
    ASSERT_EQ(Parse(), PeError::kNone);
    EXPECT_FALSE(integrity::FindVersionResource(image_, 0x0409));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedResourceTree,
    testing::Values(TreeDamage{"NoResourceDirectory", kNoOffset, 0},
                    TreeDamage{"TreeOutsideTheImage", kNoOffset, 0xFFFFFFF0},
                    TreeDamage{"NoVersionType", kRootEntry, 3},
                    TreeDamage{"TypeGivenByName", kRootEntry, 0x80000010},
                    TreeDamage{"RootPointsAtItself", kRootEntry + 4, 0x80000000},
                    TreeDamage{"NamesPointAtThemselves", kNameEntry + 4,
                               0x80000000 | kNameDirectory},
                    TreeDamage{"SubdirectoryOutsideTheTree", kRootEntry + 4, 0xFFFFFFFF},
                    TreeDamage{"NoVersionId", kNameEntry, 2},
                    TreeDamage{"LanguageIsADirectory", kLanguageEntry + 4, 0x80000000},
                    TreeDamage{"DataEntryOutsideTheTree", kLanguageEntry + 4, 0x7FFFFFFF},
                    TreeDamage{"EntryCountsPastTheSection", 12, 0xFFFFFFFF},
                    TreeDamage{"DataOutsideTheImage", kDataEntry, 0xFFFFFF00},
                    TreeDamage{"DataSizePastTheSection", kDataEntry + 4, 0x10000},
                    TreeDamage{"DataSizeHuge", kDataEntry + 4, 0xFFFFFFFF}),
    [](const testing::TestParamInfo<TreeDamage>& info) { return info.param.name; });

}  // namespace
