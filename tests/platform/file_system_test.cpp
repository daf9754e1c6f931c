/*
 * Tests the file-system helpers that map Windows-style names onto this system and judge files
 * before a run trusts or starts them. Covered are names that stay inside their folder and how they
 * are joined, where temporary and private download folders go, links and renames that replace only
 * when asked, whether others could change a path, and whether a file is a program. Cases build
 * real entries in a TempDir and set modes with chmod; those handing entries to another user run
 * only as root. ModeOf and OwnerOf use lstat, so they report a link itself rather than its target.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/win32_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A path lstat cannot read gives 0, which for OwnerOf equals root's user id.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uid_t OwnerOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_uid : 0;
}

// A user id that is not this process's: root can hand files to it.
constexpr uid_t kOtherUser = 65534;

}  // namespace

TEST(FileSystemTest, RelativeNamesThatStayInsideTheirFolder) {
    // A leading separator is kept inside by the join, as the Windows folder join does.
    for (const char* name :
         {"Game.exe", "bin\\Game.exe", "bin/Game.exe", ".\\Game.exe", "data\\\\a.pak", "a..b",
          "...", "bin\\.\\x", "\\bin\\x.dll", "/etc/passwd", "\\\\server\\share\\x"}) {
        // Accepted names include "a..b" and "...", whose dots belong to a longer component rather
        // than forming a whole ".." one; both separators count.
        EXPECT_TRUE(IsContainedRelativeName(name)) << name;
    }
    // Refused: empty names and names that are only "." or a separator. Any colon is refused too,
    // drive letters and "a:b" alike. So is any ".." component, even where a later component comes
    // back inside, as in "a/../b".
    for (const char* name : {"", ".", ".\\", "\\", "C:\\Windows\\x.exe", "C:x.exe", "a:b", "..",
                             "..\\x", "\\..\\x", "a\\..\\..\\x", "a/../b", "a\\.."}) {
        EXPECT_FALSE(IsContainedRelativeName(name)) << name;
    }
}

TEST(FileSystemTest, BackslashesBecomeSlashesWhenJoined) {
    EXPECT_EQ(JoinPath("/games/g", "bin\\x64\\Game.exe"), "/games/g/bin/x64/Game.exe");
    EXPECT_EQ(NativeRelativeName("data\\a.pak"), "data/a.pak");
    // A leading backslash leaves a double slash after the folder, which the system reads as one,
    // so the name stays below /games/g.
    EXPECT_EQ(JoinPath("/games/g", "\\bin\\x.dll"), "/games/g//bin/x.dll");
}

TEST(FileSystemTest, TempFolderEndsWithASeparator) {
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* folder;
    } cases[] = {{"/var/tmp/x", "/var/tmp/x/"},
                 {"/var/tmp/x/", "/var/tmp/x/"},
                 {"", "/tmp/"},
                 {nullptr, "/tmp/"}};
    // TMPDIR is saved and restored so the test leaves the environment as it found it. Cases show
    // that a trailing slash is added only when absent, and that empty or unset falls back to
    // "/tmp/".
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
        // reset rewrites from with "new" and, when the case says so, to with "old", so all three
        // operations start from the same state.
        auto reset = [&] {
            std::filesystem::remove(to);
            WriteFile(from, "new");
            if (c.targetExists)
                WriteFile(to, "old");
        };

        reset();
        // LinkFile gives from's file a second name and, when to exists, refuses it and leaves
        // kErrorAlreadyExists.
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
        // RenameOver returns 0 on success and replaces to whether or not it existed.
        EXPECT_EQ(RenameOver(from, to), 0u);
        EXPECT_FALSE(FileExists(from));
        EXPECT_EQ(ReadFile(to), "new");
    }
}

// The checks read mode bits, not what this process could do: as root a 0444 file could still be
// written, yet IsWritableFile must say false. Asking about the wrong kind of entry also gives
// false.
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
    // SyncFile and SyncFolder still succeed on read-only entries; only the missing file fails.
    EXPECT_TRUE(SyncFile(file));
    EXPECT_TRUE(SyncFolder(folder));
    EXPECT_FALSE(SyncFile(dir / "missing"));
    chmod(folder.c_str(), 0755);
}

// The rule reads the path as the system resolves it: a link is judged by where it leads.
TEST(FileSystemTest, PathProtectionFollowsLinksToWhatTheyName) {
    TempDir dir;
    for (const char* folder : {"private", "open", "sticky"})
        std::filesystem::create_directories(dir / folder);
    chmod((dir / "private").c_str(), 0755);
    chmod((dir / "open").c_str(), 0777);
    chmod((dir / "sticky").c_str(), 01777);
    WriteFile(dir / "private/file", "x");
    WriteFile(dir / "open/file", "x");
    WriteFile(dir / "sticky/file", "x");
    WriteFile(dir / "private/shared", "x");
    chmod((dir / "private/file").c_str(), 0644);
    chmod((dir / "sticky/file").c_str(), 0600);
    chmod((dir / "private/shared").c_str(), 0666);
    // open/link-to-private sits in a folder writable by all but leads to a private file, and is
    // judged protected; private/link-to-open is the reverse and is judged open.
    std::filesystem::create_symlink(dir / "private/file", dir / "open/link-to-private");
    std::filesystem::create_symlink(dir / "open/file", dir / "private/link-to-open");
    struct Case {
        const char* name;
        PathProtection::Outcome outcome;
        const char* resolved;  // nullptr: none
    } cases[] = {
        {"private/file", PathProtection::kProtected, "private/file"},
        {"sticky/file", PathProtection::kProtected, "sticky/file"},
        {"private", PathProtection::kProtected, "private"},
        {"open/link-to-private", PathProtection::kProtected, "private/file"},
        {"open/file", PathProtection::kOpenToOthers, nullptr},
        {"private/link-to-open", PathProtection::kOpenToOthers, nullptr},
        {"private/shared", PathProtection::kOpenToOthers, nullptr},
        {"private/missing", PathProtection::kUnresolved, nullptr},
    };
    // resolved is compared only for protected paths, where it is the path after following links.
    // The 0600 file in the sticky folder counts as protected, and the 0666 file does not.
    for (const Case& c : cases) {
        const PathProtection protection = CheckPathProtection(dir / c.name);
        EXPECT_EQ(protection.outcome, c.outcome) << c.name;
        if (c.resolved != nullptr) {
            EXPECT_EQ(protection.resolved, dir / c.resolved) << c.name;
        }
    }
    // A path that does not exist gives kUnresolved and leaves kErrorFileNotFound.
    EXPECT_EQ(CheckPathProtection(dir / "private/missing").outcome, PathProtection::kUnresolved);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(FileSystemTest, PrivateDownloadFolderIsTheUsersOwn) {
    enum Place { kCache, kTmpdir, kSystemTmp };
    struct Case {
        const char* what;
        // Prepares $XDG_CACHE_HOME (the folder `cache`) and $TMPDIR (`tmp`); `shared` is a
        // folder others can write.
        void (*prepare)(const std::string& cache, const std::string& tmp,
                        const std::string& shared);
        Place place;
        bool needsRoot = false;
        // A folder below $XDG_CACHE_HOME ("" for itself) made first and given `mode`.
        const char* folderBelowCache = nullptr;
        mode_t mode = 0;
    } cases[] = {
        {"created", [](const std::string&, const std::string&, const std::string&) {}, kCache},
        {"too open, tightened",
         [](const std::string& cache, const std::string&, const std::string&) {
             std::filesystem::create_directories(cache + "/quendlegamestarter/tmp");
             chmod((cache + "/quendlegamestarter/tmp").c_str(), 0777);
         },
         kCache},
        {"a link to a shared folder",
         [](const std::string& cache, const std::string&, const std::string& shared) {
             std::filesystem::create_directories(cache + "/quendlegamestarter");
             std::filesystem::create_directory_symlink(shared, cache + "/quendlegamestarter/tmp");
         },
         kTmpdir},
        {"owned by another user",
         [](const std::string& cache, const std::string&, const std::string&) {
             std::filesystem::create_directories(cache + "/quendlegamestarter/tmp");
             ASSERT_EQ(chown((cache + "/quendlegamestarter/tmp").c_str(), kOtherUser, kOtherUser),
                       0);
         },
         kTmpdir, true},
        // Whoever may rename a folder above it can swap the folder for one of their own.
        {"below a folder others may write", nullptr, kTmpdir, false, "", 0777},
        {"below a folder its group may write", nullptr, kTmpdir, false, "/quendlegamestarter",
         0775},
        {"below a sticky folder", nullptr, kCache, false, "", 01777},
        {"below another user's folder",
         [](const std::string& cache, const std::string&, const std::string&) {
             std::filesystem::create_directories(cache);
             ASSERT_EQ(chown(cache.c_str(), kOtherUser, kOtherUser), 0);
         },
         kTmpdir, true},
        {"cache and $TMPDIR below folders others may write",
         [](const std::string& cache, const std::string& tmp, const std::string&) {
             std::filesystem::create_directories(cache);
             chmod(cache.c_str(), 0777);
             chmod(tmp.c_str(), 0777);
         },
         kSystemTmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped \"" << c.what
                      << "\": handing a folder to another user needs root\n";
            continue;
        }
        TempDir dir;
        const std::string cache = dir / "cache";
        const std::string tmp = dir / "tmp";
        const std::string shared = dir / "shared";
        std::filesystem::create_directories(shared);
        std::filesystem::create_directories(tmp);
        chmod(shared.c_str(), 01777);
        // prepare and folderBelowCache each set up at most one condition for the case.
        if (c.prepare != nullptr)
            c.prepare(cache, tmp, shared);
        if (c.folderBelowCache != nullptr) {
            std::filesystem::create_directories(cache + c.folderBelowCache);
            chmod((cache + c.folderBelowCache).c_str(), c.mode);
        }
        testsupport::ScopedEnv env;
        env.Set("XDG_CACHE_HOME", cache);
        env.Set("TMPDIR", tmp);

        const std::string folder = PrivateDownloadFolder();

        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.back(), '/');
        // The trailing separator is dropped so parent_path gives the folder it was made in. That
        // is cache/quendlegamestarter when the cache is usable, a sticky all-writable cache
        // included. Otherwise it is TMPDIR, and /tmp when both lie below folders others may write.
        const std::string made = folder.substr(0, folder.size() - 1);
        const std::string expectedParent = c.place == kCache    ? cache + "/quendlegamestarter"
                                           : c.place == kTmpdir ? tmp
                                                                : "/tmp";
        EXPECT_EQ(std::filesystem::path(made).parent_path(), expectedParent);
        // Wherever it is placed, the folder must have mode 0700 and be owned by the effective
        // user; an existing 0777 one is tightened to 0700.
        EXPECT_EQ(ModeOf(made), 0700u);
        EXPECT_EQ(OwnerOf(made), geteuid());
        // shared stays empty: nothing is created through a link that leads there.
        EXPECT_TRUE(std::filesystem::is_empty(shared));
        // A folder made under the system /tmp lies outside dir, so it is removed here.
        if (c.place == kSystemTmp)
            std::filesystem::remove(made);
    }
}

// Headers written by hand after the ELF and PE/COFF formats: a 64-bit ELF header is 64 bytes,
// a 32-bit one 52; a DOS header is 64 bytes and names the "PE\0\0" signature's offset at 0x3c.
std::string ElfHeader(char elfClass, size_t size) {
    // The magic, the given class byte and two further bytes, then zero padding up to size; a size
    // one short of the full header gives a cut header.
    std::string header = std::string(
                             "\x7f"
                             "ELF") +
                         elfClass + "\x01\x01";
    header.resize(size, '\0');
    return header;
}

std::string DosHeader(uint32_t peOffset) {
    std::string header = "MZ";
    header.resize(0x3c, '\0');
    // peOffset is appended lowest byte first, making the header 64 bytes; for example 0x80 gives
    // the bytes 0x80, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        header.push_back(static_cast<char>(peOffset >> shift & 0xff));
    return header;
}

TEST(FileSystemTest, ProgramsAreToldFromOtherFiles) {
    TempDir dir;
    WriteFile(dir / "elf64", ElfHeader('\x02', 64) + "code");
    WriteFile(dir / "elf32", ElfHeader('\x01', 52));
    WriteFile(dir / "elf64-cut", ElfHeader('\x02', 63));
    WriteFile(dir / "elf-magic-only",
              "\x7f"
              "ELF\x02\x01");
    WriteFile(dir / "elf-bad-class", ElfHeader('\x03', 64));
    WriteFile(dir / "pe",
              DosHeader(0x80) + std::string(0x80 - 0x40, '\0') + std::string("PE\0\0", 4));
    WriteFile(dir / "pe-outside", DosHeader(0x80) + std::string(0x80 - 0x40, '\0') + "PE");
    // mz-save starts with "MZ", but the four bytes at 0x3c are text, so the offset read there
    // leads to no signature in the file.
    WriteFile(dir / "mz-save", "MZ saved game, level 3, and enough text to fill a DOS header.....");
    WriteFile(dir / "mz-short", "MZ\x90");
    WriteFile(dir / "script", "#!/bin/sh\n");
    WriteFile(dir / "save", "level=3\n");
    WriteFile(dir / "short", "M");
    WriteFile(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "elf64", dir / "link-to-elf");
    mkfifo((dir / "fifo").c_str(), 0600);
    struct Case {
        const char* name;
        bool nonProgram;
        bool elf;
    } cases[] = {
        {"elf64", false, true},
        {"elf32", false, true},
        {"pe", false, false},
        {"script", false, false},
        {"missing", false, false},
        {"elf64-cut", true, false},
        {"elf-magic-only", true, false},
        {"elf-bad-class", true, false},
        {"pe-outside", true, false},
        {"mz-save", true, false},
        {"mz-short", true, false},
        {"save", true, false},
        {"short", true, false},
        {"empty", true, false},
        {"folder", true, false},
        {"fifo", true, false},
        {"link-to-elf", true, false},
    };
    // HoldsNonProgram and IsElfProgram are not opposites. A script, a PE program and a path that
    // does not exist are neither. A link counts as a non-program even when it leads to a valid ELF
    // file, and only the two whole ELF headers count as ELF programs.
    for (const Case& c : cases) {
        EXPECT_EQ(HoldsNonProgram(dir / c.name), c.nonProgram) << c.name;
        EXPECT_EQ(IsElfProgram(dir / c.name), c.elf) << c.name;
    }
}

TEST(FileSystemTest, ExecutePermissionIsNeverAddedThroughALink) {
    TempDir dir;
    WriteFile(dir / "target", "#!/bin/sh\n");
    chmod((dir / "target").c_str(), 0640);
    std::filesystem::create_symlink(dir / "target", dir / "link");
    mkfifo((dir / "fifo").c_str(), 0640);
    WriteFile(dir / "program", "#!/bin/sh\n");
    chmod((dir / "program").c_str(), 0644);

    // A link is refused, and its target keeps 0640; a FIFO is refused too.
    EXPECT_FALSE(AddExecutePermission(dir / "link"));
    EXPECT_FALSE(AddExecutePermission(dir / "fifo"));
    EXPECT_TRUE(AddExecutePermission(dir / "program"));

    EXPECT_EQ(ModeOf(dir / "target"), 0640u);
    EXPECT_EQ(ModeOf(dir / "fifo"), 0640u);
    // The regular file gains execute, 0644 becoming 0755, even though it holds a script; only the
    // file's kind is checked here.
    EXPECT_EQ(ModeOf(dir / "program"), 0755u);
}
