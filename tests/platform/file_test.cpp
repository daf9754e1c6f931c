/*
 * Exercises the File wrapper and the path helpers beside it in a temporary folder: appending with
 * and without truncation, restarting, creating nested folders, replacing by rename and splitting
 * off a parent folder. Each check compares the returned error code with an expected one, then
 * reads the disk back by path to see the effect.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win32_error.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileTest, AppendsAfterWhatTheFileHeldUnlessFresh) {
    TempDir dir;
    const std::string path = dir / "f.part";
    struct Case {
        bool fresh;
        uint64_t sizeAtOpen;
        std::string after;
    } cases[] = {{false, 3, "old new"}, {true, 0, " new"}};
    for (const Case& c : cases) {
        WriteFile(path, "old");
        File file;
        // With fresh false, the 3 bytes already written stay and size() starts at 3, so appending
        // the 4 bytes of " new" gives 7 and "old new". With fresh true the file is emptied first,
        // so it ends as " new".
        ASSERT_EQ(file.OpenForAppend(path, c.fresh), 0u);
        EXPECT_EQ(file.size(), c.sizeAtOpen);
        ASSERT_EQ(file.Append(" new"), 0u);
        EXPECT_EQ(file.size(), c.sizeAtOpen + 4);
        // Flush comes before ReadFile so the appended bytes are on disk when the file is read back
        // by path.
        ASSERT_EQ(file.Flush(), 0u);
        EXPECT_EQ(ReadFile(path), c.after);
    }
}

TEST(FileTest, RestartDropsTheContent) {
    TempDir dir;
    File file;
    ASSERT_EQ(file.OpenForAppend(dir / "f", true), 0u);
    ASSERT_EQ(file.Append("first"), 0u);
    // Restart empties the file and later appends start again at offset 0, so only "2nd" is left.
    ASSERT_EQ(file.Restart(), 0u);
    ASSERT_EQ(file.Append("2nd"), 0u);
    file.Close();
    EXPECT_EQ(ReadFile(dir / "f"), "2nd");
}

TEST(FileTest, CreateFoldersMakesEachMissingPartAndStopsAtAFile) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    struct Case {
        std::string folder;
        uint32_t result;
    } cases[] = {
        {dir / "a/b/c", kErrorSuccess},
        {dir / "a/b/c", kErrorSuccess},  // all there already
        {dir / "a//d/", kErrorSuccess},
        {"", kErrorSuccess},  // the current folder
        {dir / "file/sub", kErrorAlreadyExists},
        {dir / "file", kErrorAlreadyExists},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFolders(c.folder), c.result) << c.folder;
        struct stat st;
        // The empty folder is skipped here because it names the current folder rather than a path
        // to stat; failing cases leave nothing to check.
        if (c.result == kErrorSuccess && !c.folder.empty()) {
            EXPECT_EQ(stat(c.folder.c_str(), &st), 0) << c.folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.folder;
        }
    }
}

TEST(FileTest, RenameOverReplacesTheTarget) {
    TempDir dir;
    WriteFile(dir / "f.part", "new");
    WriteFile(dir / "f", "old");
    ASSERT_EQ(RenameOver(dir / "f.part", dir / "f"), 0u);
    EXPECT_EQ(ReadFile(dir / "f"), "new");
    EXPECT_FALSE(testsupport::FileExists(dir / "f.part"));
    // After the first rename the source name is gone, so a second rename reports that it was not
    // found.
    EXPECT_EQ(RenameOver(dir / "f.part", dir / "f"), kErrorFileNotFound);
}

TEST(FileTest, ParentFolderOfPaths) {
    // A path directly under the root keeps "/" as its parent, and a bare name has an empty parent.
    EXPECT_EQ(ParentFolder("/a/b/c.exe"), "/a/b");
    EXPECT_EQ(ParentFolder("/c.exe"), "/");
    EXPECT_EQ(ParentFolder("c.exe"), "");
}
