/*
 * Checks that Folder and OpenedFile resolve names only beneath a folder they already hold open,
 * refusing any symbolic link or ".." on the way. It also checks that the fallback walk refuses the
 * same things the direct posix opener does. LinkFixture builds the tree of inside and outside
 * files and links that the folder tests start from, and OpenForReading turns an open-and-read into
 * one error code. Later tests swap or move names after an open to show that reads, maps, renames
 * and appends keep working on the handle obtained first, and they check the permission rule behind
 * IsPrivateToUser.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/mapped_file.h"
#include "platform/posix/beneath.h"
#include "platform/win32_error.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A folder with a file inside, and links of every kind that lead out of it or through it:
//   root/inside/file.txt       "inside"
//   outside/secret.txt         "secret"
//   root/abs -> outside (absolute)     root/rel -> ../outside
//   root/here -> inside (stays within) root/tofile -> inside/file.txt
struct LinkFixture {
    // dir is declared first so it exists before root and outside are built from it in member
    // order.
    TempDir dir;
    std::string root = dir / "root";
    std::string outside = dir / "outside";
    LinkFixture() {
        std::filesystem::create_directories(root + "/inside");
        std::filesystem::create_directories(outside);
        WriteFile(root + "/inside/file.txt", "inside");
        WriteFile(outside + "/secret.txt", "secret");
        // abs stores an absolute target and rel a relative one, so both ways out of root are
        // covered. here and tofile point within root, to show that links are refused even then.
        std::filesystem::create_symlink(outside, root + "/abs");
        std::filesystem::create_symlink("../outside", root + "/rel");
        std::filesystem::create_symlink("inside", root + "/here");
        std::filesystem::create_symlink("inside/file.txt", root + "/tofile");
    }
};

// The outcome of opening a name beneath the fixture's root for reading.
uint32_t OpenForReading(const Folder& folder, const std::string& name, std::string* content) {
    OpenedFile file;
    if (uint32_t error = file.OpenBeneath(folder, name))
        return error;
    if (content != nullptr)
        *content = file.ReadAll(1 << 20).value_or("?");
    return kErrorSuccess;
}

}  // namespace

TEST(FolderTest, NamesResolveBeneathTheFolderAndNeverThroughALink) {
    LinkFixture f;
    Folder folder;
    ASSERT_EQ(folder.Open(f.root), kErrorSuccess);
    struct Case {
        std::string name;
        uint32_t result;
    } cases[] = {
        {"inside\\file.txt", kErrorSuccess},       // the names' own separator
        {"inside/file.txt", kErrorSuccess},        // and the system's
        {"\\inside\\.\\file.txt", kErrorSuccess},  // a leading separator stays beneath
        {"abs\\secret.txt", kErrorAccessDenied},   // absolute link out
        {"rel\\secret.txt", kErrorAccessDenied},   // relative link out
        {"here\\file.txt", kErrorAccessDenied},    // a link is refused even when it stays inside
        {"tofile", kErrorAccessDenied},            // a link at the end
        {"tofile\\x", kErrorAccessDenied},         // a link to a file, used as a folder
        {"..\\outside\\secret.txt", kErrorAccessDenied},
        {"inside\\..\\inside\\file.txt", kErrorAccessDenied},
        {"inside\\missing", kErrorFileNotFound},
        {"inside", kErrorAccessDenied},  // a folder is no file to read
    };
    // ".." is refused even when the path would come back inside root, as the inside\..\inside case
    // shows.
    for (const Case& c : cases) {
        std::string content;
        EXPECT_EQ(OpenForReading(folder, c.name, &content), c.result) << c.name;
        if (c.result == kErrorSuccess) {
            EXPECT_EQ(content, "inside") << c.name;
        }
    }
}

TEST(FolderTest, TheWalkWithoutOpenat2RefusesWhatOpenat2Refuses) {
    LinkFixture f;
    const int root = open(f.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    struct Case {
        std::vector<std::string> parts;
        int error;  // 0: opened
    } cases[] = {
        {{"inside", "file.txt"}, 0},
        {{"abs", "secret.txt"}, EACCES},
        {{"rel", "secret.txt"}, EACCES},
        {{"here", "file.txt"}, EACCES},
        {{"tofile"}, EACCES},
        {{"tofile", "x"}, EACCES},
        {{"inside", "missing"}, ENOENT},
    };
    for (const Case& c : cases) {
        for (bool walk : {false, true}) {
            // errno is cleared first so a value left by an earlier case cannot pass for the
            // expected one.
            errno = 0;
            // Both openers get the same name parts and flags, and for each case both must give the
            // same outcome.
            const int fd = walk ? posix::OpenBeneathByWalk(root, c.parts, O_RDONLY, false)
                                : posix::OpenBeneath(root, c.parts, O_RDONLY, false);
            // An opened file counts as 0 and a failure as errno, so ENOENT for a missing name
            // stays apart from EACCES for a link.
            EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.parts.front() << " walk " << walk;
            if (fd >= 0)
                close(fd);
        }
    }
    close(root);
}

TEST(FolderTest, AFolderReplacedByALinkAfterItWasOpenedIsStillTheOneUsed) {
    LinkFixture f;
    Folder folder;
    ASSERT_EQ(folder.Open(f.root + "/inside"), kErrorSuccess);
    // Someone moves the folder away and puts a link to another place under its name.
    std::filesystem::rename(f.root + "/inside", f.root + "/moved");
    std::filesystem::create_symlink(f.outside, f.root + "/inside");
    std::string content;
    // The folder handle still refers to the moved folder, so file.txt is found there and outside
    // is never reached through the new link.
    EXPECT_EQ(OpenForReading(folder, "file.txt", &content), kErrorSuccess);
    EXPECT_EQ(content, "inside");
    EXPECT_EQ(OpenForReading(folder, "secret.txt", nullptr), kErrorFileNotFound);
    File written;
    // Writes made through the handle also land in the moved folder.
    ASSERT_EQ(written.OpenForAppend(folder, "new.txt", true), kErrorSuccess);
    ASSERT_EQ(written.Append("x"), kErrorSuccess);
    written.Close();
    EXPECT_EQ(ReadFile(f.root + "/moved/new.txt"), "x");
    EXPECT_FALSE(std::filesystem::exists(f.outside + "/new.txt"));
}

TEST(FolderTest, CreatingFoldersBeneathStopsAtALink) {
    LinkFixture f;
    Folder root;
    ASSERT_EQ(root.Open(f.root), kErrorSuccess);
    Folder made;
    // The third argument true makes each missing part, a then b then c, and path() reports the
    // joined system path.
    EXPECT_EQ(made.OpenBeneath(root, "a\\b\\c", true), kErrorSuccess);
    EXPECT_TRUE(std::filesystem::is_directory(f.root + "/a/b/c"));
    EXPECT_EQ(made.path(), f.root + "/a/b/c");
    // A link on the way is refused, and nothing is made outside.
    EXPECT_EQ(made.OpenBeneath(root, "abs\\made", true), kErrorAccessDenied);
    EXPECT_EQ(made.OpenBeneath(root, "rel\\made", true), kErrorAccessDenied);
    EXPECT_FALSE(std::filesystem::exists(f.outside + "/made"));
}

TEST(FolderTest, LeafOperationsStayInTheFolder) {
    LinkFixture f;
    Folder folder;
    ASSERT_EQ(folder.Open(f.root), kErrorSuccess);
    EXPECT_TRUE(folder.Contains("inside\\file.txt"));
    EXPECT_TRUE(folder.Contains("abs"));  // a link is something that is there
    EXPECT_FALSE(folder.Contains("abs\\secret.txt"));
    EXPECT_FALSE(folder.Contains("inside\\missing"));
    // A link at the name is removed itself, never what it points to.
    EXPECT_EQ(folder.RemoveFile("tofile"), kErrorSuccess);
    EXPECT_EQ(ReadFile(f.root + "/inside/file.txt"), "inside");
    // A name that has to pass through a link is refused as an invalid parameter, and the target
    // outside is left untouched.
    EXPECT_EQ(folder.RemoveFile("abs\\secret.txt"), kErrorInvalidParameter);
    EXPECT_EQ(ReadFile(f.outside + "/secret.txt"), "secret");
    WriteFile(f.root + "/a", "a");
    WriteFile(f.root + "/b", "b");
    // RenameNoReplace fails when the target name exists; RenameOver then replaces b with a's
    // content.
    EXPECT_EQ(folder.RenameNoReplace("a", "b"), kErrorAlreadyExists);
    EXPECT_EQ(folder.RenameOver("a", "b"), kErrorSuccess);
    EXPECT_EQ(ReadFile(f.root + "/b"), "a");
    // After Link, c reads the same content as b.
    EXPECT_EQ(folder.Link("b", "c"), LinkOutcome::kLinked);
    EXPECT_EQ(ReadFile(f.root + "/c"), "a");
}

TEST(OpenedFileTest, ReadsAndMapsTheFileItOpenedWhateverTheNameNamesLater) {
    TempDir dir;
    WriteFile(dir / "program", "checked");
    OpenedFile file;
    ASSERT_EQ(file.Open(dir / "program"), kErrorSuccess);
    // The identity is taken from the open handle before the name is swapped.
    const FileIdentity checked = file.Identity();
    // Swapped by name after the open.
    WriteFile(dir / "other", "swapped");
    std::filesystem::rename(dir / "other", dir / "program");
    // Reading goes through the held handle, so the original seven bytes come back after the swap.
    EXPECT_EQ(file.ReadAll(100), "checked");
    // A limit of 3 is below the 7 bytes held, so the read gives nothing and records
    // kErrorFileTooLarge.
    EXPECT_EQ(file.ReadAll(3), std::nullopt);
    EXPECT_EQ(GetLastError(), kErrorFileTooLarge);
    MappedFile mapped;
    // Mapping from the OpenedFile maps that same held file, not whatever the name points to now.
    ASSERT_EQ(mapped.Open(file), kErrorSuccess);
    EXPECT_EQ(std::string(mapped.bytes().begin(), mapped.bytes().end()), "checked");
    OpenedFile now;
    ASSERT_EQ(now.Open(dir / "program"), kErrorSuccess);
    // Opening the name again reaches the swapped file, whose identity differs.
    EXPECT_FALSE(now.Identity() == checked);
}

TEST(OpenedFileTest, RenameMovesOnlyTheFileItHolds) {
    TempDir dir;
    Folder folder;
    ASSERT_EQ(folder.Open(dir.path()), kErrorSuccess);
    WriteFile(dir / "new.ex_", "signed");
    WriteFile(dir / "running", "old");
    OpenedFile held;
    ASSERT_EQ(held.OpenBeneath(folder, "new.ex_"), kErrorSuccess);
    // With the last argument false an existing target is refused; with true it is overwritten and
    // the held file's path follows the new name.
    EXPECT_EQ(held.RenameTo(folder, "new.ex_", "running", false), kErrorAlreadyExists);
    ASSERT_EQ(held.RenameTo(folder, "new.ex_", "running", true), kErrorSuccess);
    EXPECT_EQ(ReadFile(dir / "running"), "signed");
    EXPECT_EQ(held.path(), dir / "running");
    // Another file under the name it was opened by is left where it is.
    OpenedFile other;
    WriteFile(dir / "a", "held");
    ASSERT_EQ(other.OpenBeneath(folder, "a"), kErrorSuccess);
    WriteFile(dir / "swap", "swapped");
    std::filesystem::rename(dir / "swap", dir / "a");
    // The name a now refers to a different file than the one held, so the rename reports not found
    // and moves nothing.
    EXPECT_EQ(other.RenameTo(folder, "a", "b", true), kErrorFileNotFound);
    EXPECT_EQ(ReadFile(dir / "a"), "swapped");
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST(OpenedFileTest, PrivateToUserMeansOwnedHereAndWritableByNoOneElse) {
    TempDir dir;
    struct Case {
        mode_t mode;
        bool isPrivate;
    } cases[] = {{0600, true}, {0644, true}, {0664, false}, {0646, false}};
    for (const Case& c : cases) {
        WriteFile(dir / "store", "{}");
        chmod((dir / "store").c_str(), c.mode);
        OpenedFile file;
        ASSERT_EQ(file.Open(dir / "store"), kErrorSuccess);
        EXPECT_EQ(file.IsPrivateToUser(), c.isPrivate) << std::oct << c.mode;
    }
}
