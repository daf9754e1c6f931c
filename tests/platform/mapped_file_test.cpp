/*
 * Checks MappedFile, which opens a path, views all of its bytes as a span, and can read blocks at
 * an offset from the file it opened. Moving it hands the view to the new object and leaves the old
 * one empty, and reopening replaces the view.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/win32_error.h"
#include "support/temp_dir.h"

namespace {

std::string Text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(MappedFile, ViewsTheWholeFile) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.bin", std::string("MZ\0\x01", 4));
    testsupport::WriteFile(dir / "empty", "");
    platform::MappedFile file;
    ASSERT_EQ(file.Open(dir / "a.bin"), 0u);
    EXPECT_EQ(Text(file.bytes()), std::string("MZ\0\x01", 4));

    platform::MappedFile moved = std::move(file);
    EXPECT_EQ(Text(moved.bytes()), std::string("MZ\0\x01", 4));
    // The moved-from object shows no bytes.
    EXPECT_TRUE(file.bytes().empty());

    ASSERT_EQ(moved.Open(dir / "empty"), 0u);
    // An empty file opens with success and gives an empty view.
    EXPECT_TRUE(moved.bytes().empty());
}

TEST(MappedFile, RefusesWhatIsNotARegularFile) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    platform::MappedFile file;
    EXPECT_EQ(file.Open(dir / "missing"), platform::kErrorFileNotFound);
    // A directory and a FIFO are both refused as access denied, and after these failures the view
    // is empty.
    EXPECT_EQ(file.Open(dir.path()), platform::kErrorAccessDenied);
    EXPECT_EQ(file.Open(dir / "pipe"), platform::kErrorAccessDenied);  // and does not block
    EXPECT_TRUE(file.bytes().empty());
}

TEST(MappedFile, ReadsBlocksFromTheSameFile) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.bin", "0123456789");
    platform::MappedFile file;
    ASSERT_EQ(file.Open(dir / "a.bin"), 0u);
    // Replacing the path does not change what the open file reads.
    testsupport::WriteFile(dir / "b.bin", "abcdefghij");
    std::rename((dir / "b.bin").c_str(), (dir / "a.bin").c_str());
    std::string block(4, '\0');
    std::span<uint8_t> into(reinterpret_cast<uint8_t*>(block.data()), block.size());
    EXPECT_TRUE(file.ReadAt(3, into));
    EXPECT_EQ(block, "3456");
    // From offset 6 the 4 bytes end exactly at the 10-byte end and succeed. From 7 they would need
    // a byte past the end, so that read fails.
    EXPECT_TRUE(file.ReadAt(6, into));
    EXPECT_EQ(block, "6789");
    EXPECT_FALSE(file.ReadAt(7, into));
    // A default-constructed MappedFile has nothing open, so any read fails.
    EXPECT_FALSE(platform::MappedFile().ReadAt(0, into));
}

}  // namespace
