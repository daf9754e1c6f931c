#include "platform/file_system.h"

#include <gtest/gtest.h>

using namespace platform;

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
