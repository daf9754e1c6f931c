#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/win32_error.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileSystemTest, RelativeNamesThatStayInsideTheirFolder) {
    for (const char* name : {"Game.exe", "bin\\Game.exe", "bin/Game.exe", ".\\Game.exe",
                             "data\\\\a.pak", "a..b", "...", "bin\\.\\x"}) {
        EXPECT_TRUE(IsContainedRelativeName(name)) << name;
    }
    for (const char* name :
         {"", ".", ".\\", "\\", "/etc/passwd", "\\\\server\\share\\x", "C:\\Windows\\x.exe",
          "C:x.exe", "a:b", "..", "..\\x", "a\\..\\..\\x", "a/../b", "a\\.."}) {
        EXPECT_FALSE(IsContainedRelativeName(name)) << name;
    }
}

TEST(FileSystemTest, BackslashesBecomeSlashesWhenJoined) {
    EXPECT_EQ(JoinPath("/games/g", "bin\\x64\\Game.exe"), "/games/g/bin/x64/Game.exe");
    EXPECT_EQ(NativeRelativeName("data\\a.pak"), "data/a.pak");
}

TEST(FileSystemTest, TempFolderEndsWithASeparator) {
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* folder;
    } cases[] = {{"/var/tmp/x", "/var/tmp/x/"},
                 {"/var/tmp/x/", "/var/tmp/x/"},
                 {"", "/tmp/"},
                 {nullptr, "/tmp/"}};
    const char* saved = std::getenv("TMPDIR");
    const std::string keep = saved != nullptr ? saved : "";
    for (const auto& c : cases) {
        if (c.tmpdir != nullptr) {
            setenv("TMPDIR", c.tmpdir, 1);
        } else {
            unsetenv("TMPDIR");
        }
        EXPECT_EQ(TempFolder(), c.folder);
    }
    if (saved != nullptr) {
        setenv("TMPDIR", keep.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(FileSystemTest, SecondNamesAndRenamesNeverReplaceUnlessAsked) {
    struct Case {
        const char* name;
        bool targetExists;
        bool succeeds;
    };
    const Case cases[] = {{"free name", false, true}, {"taken name", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string from = dir / "from", to = dir / "to";
        auto reset = [&] {
            std::filesystem::remove(to);
            WriteFile(from, "new");
            if (c.targetExists)
                WriteFile(to, "old");
        };

        reset();
        EXPECT_EQ(LinkFile(from, to) == LinkOutcome::kLinked, c.succeeds);
        EXPECT_TRUE(FileExists(from));  // a second name leaves the first
        EXPECT_EQ(ReadFile(to), c.succeeds ? "new" : "old");
        if (!c.succeeds) {
            EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
        }

        reset();
        EXPECT_EQ(RenameNoReplace(from, to), c.succeeds);
        EXPECT_EQ(FileExists(from), !c.succeeds);
        EXPECT_EQ(ReadFile(to), c.succeeds ? "new" : "old");

        reset();
        EXPECT_EQ(RenameOver(from, to), 0u);
        EXPECT_FALSE(FileExists(from));
        EXPECT_EQ(ReadFile(to), "new");
    }
}

TEST(FileSystemTest, WritableMeansSomeoneMayWriteEvenForTheSuperuser) {
    TempDir dir;
    const std::string folder = dir / "folder", file = dir / "file";
    std::filesystem::create_directories(folder);
    WriteFile(file, "x");
    EXPECT_TRUE(IsWritableFolder(folder));
    EXPECT_TRUE(IsWritableFile(file));
    EXPECT_FALSE(IsWritableFolder(file));
    EXPECT_FALSE(IsWritableFile(folder));
    EXPECT_FALSE(IsWritableFile(dir / "missing"));
    chmod(folder.c_str(), 0555);
    chmod(file.c_str(), 0444);
    EXPECT_FALSE(IsWritableFolder(folder));
    EXPECT_FALSE(IsWritableFile(file));
    EXPECT_TRUE(SyncFile(file));
    EXPECT_TRUE(SyncFolder(folder));
    EXPECT_FALSE(SyncFile(dir / "missing"));
    chmod(folder.c_str(), 0755);
}
