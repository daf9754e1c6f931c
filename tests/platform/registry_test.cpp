/*
 * Tests the registry kept as JSON files. HKLM, HKCU, HKU and HKCR each map to a file in a store
 * folder taken from the installed Deployment. Each file holds an object of keys, each an object of
 * string values, and keys and value names match without regard to ASCII case. RegistryTest
 * installs a deployment pointing at a fresh temporary folder before each test and an empty one
 * after, so no two tests share a store. The cases cover atomic replacement under a flock on .lock,
 * broken or oversized stores, files and folders others may change, private folder creation, and
 * holding the folder checked at start-up.
 */
#include "platform/registry.h"
#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/deployment.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // Only names the store folder; nothing here creates it.
    void SetUp() override {
        Deployment deployment;
        deployment.registryDir = dir_ / "registry";
        InstallDeployment(deployment);
    }
    // An empty deployment is installed before dir_ is deleted, so later tests never point at the
    // removed folder.
    void TearDown() override { InstallDeployment({}); }

    // Path of a root's file in the folder named by SetUp; StoreFile("HKLM.json") gives
    // <temp>/registry/HKLM.json.
    std::string StoreFile(const char* name) const {
        return dir_ / ("registry/" + std::string(name));
    }

    TempDir dir_;
};

// Sorted names of a folder's entries, dot files such as .lock included, so a test can check that
// no temporary file was left.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Keys and value names keep the spelling they were first written with, while queries ignore ASCII
// case. Another root or an absent value name gives nullopt. A successful set returns 0.
TEST_F(RegistryTest, WritesTheDocumentedFormatAndReadsKeysAndNamesInAnyCase) {
    ASSERT_EQ(RegistrySetString(RegistryRoot::kLocalMachine, "Software\\Quendle\\MyGame",
                                "InstallPath", "/home/u/Games/mygame"),
              0u);

    auto doc = nlohmann::json::parse(ReadFile(StoreFile("HKLM.json")));
    EXPECT_EQ(doc,
              nlohmann::json::parse(
                  R"({"Software\\Quendle\\MyGame": {"InstallPath": "/home/u/Games/mygame"}})"));
    EXPECT_EQ(RegistryQueryString(RegistryRoot::kLocalMachine, "software\\QUENDLE\\mygame",
                                  "installpath"),
              "/home/u/Games/mygame");
    EXPECT_EQ(
        RegistryQueryString(RegistryRoot::kCurrentUser, "Software\\Quendle\\MyGame", "InstallPath"),
        std::nullopt);
    EXPECT_EQ(
        RegistryQueryString(RegistryRoot::kLocalMachine, "Software\\Quendle\\MyGame", "Version"),
        std::nullopt);
    // Written atomically: nothing but the stores and the writers' lock is left in the folder.
    EXPECT_EQ(FolderEntries(dir_ / "registry"), (std::vector<std::string>{".lock", "HKLM.json"}));
}

// Setting "SOFTWARE\\quendle\\G"/"installpath" over "Software\\Quendle\\g"/"InstallPath" replaces
// the value under the stored spellings and keeps the sibling value and the unrelated key. The
// replacement file keeps the old file's 0640 mode rather than taking a fresh one.
TEST_F(RegistryTest, RewritingInOtherLetterCaseKeepsOneKeyAndTheOtherValues) {
    WriteFile(StoreFile("HKCU.json"),
              R"({"Software\\Quendle\\g": {"InstallPath": "/old", "Lang": "ko"}, "Other": {}})");
    chmod(StoreFile("HKCU.json").c_str(), 0640);
    ASSERT_EQ(RegistrySetString(RegistryRoot::kCurrentUser, "SOFTWARE\\quendle\\G", "installpath",
                                "/new"),
              0u);

    auto doc = nlohmann::json::parse(ReadFile(StoreFile("HKCU.json")));
    EXPECT_EQ(doc, nlohmann::json::parse(
                       R"({"Software\\Quendle\\g": {"InstallPath": "/new", "Lang": "ko"},
                           "Other": {}})"));
    struct stat info;
    ASSERT_EQ(stat(StoreFile("HKCU.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A missing file, or an entry of the wrong type, quietly reads as missing. Text that is not JSON,
// or a top-level value that is not an object, also reads as missing but writes exactly one line to
// stderr.
TEST_F(RegistryTest, UnusableStoresReadAsMissingKeys) {
    struct Case {
        const char* content;  // nullptr: no file at all
        bool complains;
    } cases[] = {
        {nullptr, false},
        {"{not json", true},
        {R"(["Software\\g"])", true},
        {R"({"Software\\g": "InstallPath"})", false},
        {R"({"Software\\g": {"InstallPath": 5}})", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(StoreFile("HKU.json"));
        if (c.content != nullptr)
            WriteFile(StoreFile("HKU.json"), c.content);
        testing::internal::CaptureStderr();
        auto value = RegistryQueryString(RegistryRoot::kUsers, "Software\\g", "InstallPath");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, std::nullopt) << (c.content ? c.content : "no file");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.complains ? 1 : 0) << err;
    }
}

// A store that is no regular file, or too large, would block or exhaust the reader: it reads as
// missing, with one line on stderr, though the value is there.
TEST_F(RegistryTest, OnlyRegularStoresUpTo16MiBAreRead) {
    // Begins with the wanted value and opens a "pad" string; each size case fills the pad so that
    // the file ends at a chosen length.
    const std::string holding = R"({"Software\\g": {"InstallPath": "x"}, "pad": ")";
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& holding);
        bool read;
    } cases[] = {
        {"regular file at the limit",
         [](const std::string& path, const std::string& holding) {
             // The limit is 16u << 20 = 16777216 bytes. The pad takes limit minus the prefix minus
             // 2, and the closing quote and brace add those 2 back, so the file is exactly the
             // limit. The next case pads one byte more, one byte over.
             const size_t limit = 16u << 20;
             WriteFile(path, holding + std::string(limit - holding.size() - 2, 'p') + "\"}");
         },
         true},
        {"regular file over the limit",
         [](const std::string& path, const std::string& holding) {
             const size_t limit = 16u << 20;
             WriteFile(path, holding + std::string(limit - holding.size() - 1, 'p') + "\"}");
         },
         false},
        {"FIFO", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); },
         false},
        {"folder",
         [](const std::string& path, const std::string&) {
             std::filesystem::create_directory(path);
         },
         false},
    };
    // No write has made the folder yet, and the cases need it to exist before they create their
    // files.
    std::filesystem::create_directories(dir_ / "registry");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left at the path, whether a file, a FIFO or a folder.
        std::filesystem::remove_all(StoreFile("HKU.json"));
        c.make(StoreFile("HKU.json"), holding);
        testing::internal::CaptureStderr();
        auto value = RegistryQueryString(RegistryRoot::kUsers, "Software\\g", "InstallPath");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, c.read ? std::optional<std::string>("x") : std::nullopt);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.read ? 0 : 1) << err;
    }
}

TEST_F(RegistryTest, AMalformedStoreIsNotOverwritten) {
    WriteFile(StoreFile("HKCR.json"), "{broken");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegistrySetString(RegistryRoot::kClassesRoot, "k", "v", "x"), 13u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(StoreFile("HKCR.json")), "{broken");
}

// Six threads each write 15 distinct names under one key, and all 6 × 15 = 90 must be present
// afterwards. That holds only if each read, change and replace runs under the lock; two writers
// reading the same old file would drop each other's values.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < 15; ++i) {
                RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g",
                                  std::to_string(w) + "-" + std::to_string(i), "x");
            }
        });
    }
    for (auto& t : writers)
        t.join();
    auto doc = nlohmann::json::parse(ReadFile(StoreFile("HKCU.json")));
    EXPECT_EQ(doc["Software\\g"].size(), 6u * 15u);
}

// A write never replaces the file with the same content: a writer that replaced it meanwhile
// under the lock is never undone by a stale copy.
TEST_F(RegistryTest, AnUnchangedValueIsNotWritten) {
    // The second set differs from the first only in letter case, so the inode stays the same and
    // no new file replaced the old. Changing "x" to "X" gives a new inode, since a real change
    // goes to a new file renamed over the old one.
    ASSERT_EQ(RegistrySetString(RegistryRoot::kLocalMachine, "Software\\g", "v", "x"), 0u);
    struct stat before;
    ASSERT_EQ(stat(StoreFile("HKLM.json").c_str(), &before), 0);
    ASSERT_EQ(RegistrySetString(RegistryRoot::kLocalMachine, "SOFTWARE\\G", "V", "x"), 0u);
    struct stat after;
    ASSERT_EQ(stat(StoreFile("HKLM.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(RegistrySetString(RegistryRoot::kLocalMachine, "Software\\g", "v", "X"), 0u);
    ASSERT_EQ(stat(StoreFile("HKLM.json").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
}

// An installer holding the writers' lock (flock on ".lock" in the store's folder, as the README
// asks) is waited for, and what it wrote is kept.
TEST_F(RegistryTest, AWriterHoldingTheLockIsWaitedFor) {
    // The folder and lock file are made here so that the test holds the lock before the starter's
    // write could create them.
    std::filesystem::create_directories(dir_ / "registry");
    const int lock = open((dir_ / "registry/.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    // The same exclusive flock the writers take, so RegistrySetString in the thread blocks until
    // LOCK_UN below.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread starter([&] {
        RegistrySetString(RegistryRoot::kLocalMachine, "Software\\starter", "v", "x");
        done = true;
    });
    // 300 ms gives the writer time to reach the lock; done still false shows that it is waiting,
    // not finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    // Written while the lock is held, as an installer would. The starter must read the store only
    // after it gets the lock, so its value merges into this content instead of replacing it with
    // what it saw earlier.
    WriteFile(StoreFile("HKLM.json"), R"({"Software\\installer": {"InstallPath": "/g"}})");
    flock(lock, LOCK_UN);
    close(lock);
    starter.join();
    auto doc = nlohmann::json::parse(ReadFile(StoreFile("HKLM.json")));
    EXPECT_EQ(doc["Software\\installer"]["InstallPath"], "/g");
    EXPECT_EQ(doc["Software\\starter"]["v"], "x");
}

// With no deployment folder, an absolute XDG_DATA_HOME gives
// <XDG_DATA_HOME>/quendlegamestarter/registry. A relative one is ignored, like an unset one,
// leaving $HOME/.local/share/quendlegamestarter/registry. A deployment's registryDir overrides
// both.
TEST(RegistryFolderTest, DeploymentValueElseXdgDataHomeElseHome) {
    InstallDeployment({});
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(RegistryStorePath(RegistryRoot::kLocalMachine),
              "/data/quendlegamestarter/registry/HKLM.json");
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(RegistryFolder(), "/home/u/.local/share/quendlegamestarter/registry");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(RegistryFolder(), "/home/u/.local/share/quendlegamestarter/registry");
    Deployment deployment;
    deployment.registryDir = "/srv/reg";
    InstallDeployment(deployment);
    EXPECT_EQ(RegistryStorePath(RegistryRoot::kClassesRoot), "/srv/reg/HKCR.json");
    InstallDeployment({});
}

namespace {

// A user id that is not this process's: root can hand files to it.
constexpr uid_t kOtherUser = 65534;

// Permission, setuid, setgid and sticky bits of a path, not following a final link; 0 when lstat
// fails.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Inode of a path, not following links; 0 when it is missing. An unchanged inode shows that the
// file was not replaced by a rename.
ino_t InodeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// A store file that another user owns, or that group or others may write, could hold another
// user's install folder: reads ignore it with one line on stderr, and a write fails rather than
// replacing it.
TEST_F(RegistryTest, StoresOthersMayChangeAreIgnoredAndNeverReplaced) {
    const std::string theirs = R"({"Software\\g": {"InstallPath": "/theirs"}})";
    struct Case {
        const char* what;
        void (*prepare)(const std::string& file);
        bool refused;
        bool needsRoot = false;
    } cases[] = {
        {"private", [](const std::string& file) { chmod(file.c_str(), 0644); }, false},
        {"writable by the group", [](const std::string& file) { chmod(file.c_str(), 0664); }, true},
        {"writable by others", [](const std::string& file) { chmod(file.c_str(), 0606); }, true},
        {"of another user",
         [](const std::string& file) {
             chmod(file.c_str(), 0644);
             ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped \"" << c.what
                      << "\": handing a file to another user needs root\n";
            continue;
        }
        const std::string file = StoreFile("HKCU.json");
        std::filesystem::remove(file);
        WriteFile(file, theirs);
        c.prepare(file);
        // Taken before any call, to show afterwards that a refused write renamed nothing over the
        // file.
        const ino_t before = InodeOf(file);

        testing::internal::CaptureStderr();
        const auto read =
            RegistryQueryString(RegistryRoot::kCurrentUser, "Software\\g", "InstallPath");
        // RegistryMayWrite agrees with the read and the write: false exactly for the refused
        // cases.
        const bool mayWrite = RegistryMayWrite(RegistryRoot::kCurrentUser);
        const uint32_t written =
            RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g", "Lang", "ko");
        const std::string err = testing::internal::GetCapturedStderr();

        // 0644 is accepted: only write access for the group or others, or another owner, makes a
        // store refused.
        if (!c.refused) {
            EXPECT_EQ(read, "/theirs");
            EXPECT_TRUE(mayWrite);
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(read, std::nullopt);
        EXPECT_FALSE(mayWrite);
        // A refused write returns 5 and leaves both the content and the inode as they were.
        EXPECT_EQ(written, 5u);
        EXPECT_EQ(ReadFile(file), theirs);
        EXPECT_EQ(InodeOf(file), before);
        const std::string line = "quendlegamestarter: registry store " + file +
                                 " may be changed by other users; ignored\n";
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
}

// The store's folder, when missing, is made private, and so is every folder made above it; a
// written store is never writable by group or others, whatever the umask.
TEST_F(RegistryTest, FoldersMadeForTheStoreArePrivate) {
    Deployment deployment;
    deployment.registryDir = dir_ / "a/b/registry";
    InstallDeployment(deployment);
    // With umask 0, a plain create would make 0777 folders and 0666 files, so the 0700 and 0644
    // expected below can only come from modes the code sets itself.
    const mode_t oldMask = umask(0);

    const uint32_t written = RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g", "v", "x");

    // Restored right after the one call, so the rest of the process keeps its mask.
    umask(oldMask);
    ASSERT_EQ(written, 0u);
    // Each folder made on the way is private, not just the last one.
    for (const char* folder : {"a", "a/b", "a/b/registry"})
        EXPECT_EQ(ModeOf(dir_ / folder), 0700u) << folder;
    EXPECT_EQ(ModeOf(dir_ / "a/b/registry/HKCU.json"), 0644u);
    EXPECT_EQ(RegistryQueryString(RegistryRoot::kCurrentUser, "Software\\g", "v"), "x");
}

// A store folder that another user owns or that others may write, even a sticky one, could
// hold their files: nothing is read from it or written to it, and the start-up check refuses it.
TEST_F(RegistryTest, FoldersOthersMayChangeAreRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    } cases[] = {
        {"writable by the group", 0770, false},
        {"sticky and writable by all", 01777, false},
        {"of another user", 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && geteuid() != 0) {
            std::cout << "skipped \"" << c.what
                      << "\": handing a folder to another user needs root\n";
            continue;
        }
        // Each case gets its own folder, named by the case text.
        const std::string folder = dir_ / c.what;
        Deployment deployment;
        deployment.registryDir = folder;
        InstallDeployment(deployment);
        WriteFile(folder + "/HKCU.json", R"({"Software\\g": {"InstallPath": "/theirs"}})");
        // The mode is changed after the store is written, so only the folder's mode or owner can
        // cause the refusal.
        chmod(folder.c_str(), c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
        }

        EXPECT_EQ(PrepareRegistryStore().outcome, PathProtection::kOpenToOthers);
        testing::internal::CaptureStderr();
        const auto read =
            RegistryQueryString(RegistryRoot::kCurrentUser, "Software\\g", "InstallPath");
        const uint32_t written =
            RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g", "v", "x");
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(read, std::nullopt);
        EXPECT_EQ(written, 5u);
        // Only the planted store remains, so the refused write left neither a temporary file nor a
        // .lock.
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"HKCU.json"});
        EXPECT_NE(err.find("quendlegamestarter: registry folder " + folder +
                           " may be changed by other users; ignored\n"),
                  std::string::npos)
            << err;
    }
}

// The folder checked at start-up is the one used for the run: a link to it in a folder others
// may write, re-pointed afterwards, leads no read or write elsewhere.
TEST_F(RegistryTest, TheFolderHeldAtStartUpIsUsedWhateverItsNameNamesLater) {
    // links is writable by all, so anyone could re-point a link in it; mine is private to the
    // owner.
    const std::string links = dir_ / "links";
    const std::string mine = dir_ / "mine";
    const std::string theirs = dir_ / "theirs";
    std::filesystem::create_directories(links);
    chmod(links.c_str(), 0777);
    std::filesystem::create_directories(mine);
    chmod(mine.c_str(), 0700);
    WriteFile(mine + "/HKCU.json", R"({"Software\\g": {"InstallPath": "/mine"}})");
    WriteFile(theirs + "/HKCU.json", R"({"Software\\g": {"InstallPath": "/theirs"}})");
    std::filesystem::create_directory_symlink(mine, links + "/registry");
    Deployment deployment;
    deployment.registryDir = links + "/registry";
    InstallDeployment(deployment);
    // The start-up check accepts the folder the link names at this moment and holds it for the
    // run.
    ASSERT_EQ(PrepareRegistryStore().outcome, PathProtection::kProtected);

    std::filesystem::create_directory_symlink(theirs, links + "/new");
    // rename replaces the link in one step, so from here the name leads to theirs.
    std::filesystem::rename(links + "/new", links + "/registry");

    // Reads and writes still reach mine, and theirs gets neither a new value nor any new file.
    EXPECT_EQ(RegistryQueryString(RegistryRoot::kCurrentUser, "Software\\g", "InstallPath"),
              "/mine");
    ASSERT_EQ(RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g", "Lang", "ko"), 0u);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(mine + "/HKCU.json"))["Software\\g"]["Lang"], "ko");
    EXPECT_EQ(ReadFile(theirs + "/HKCU.json"), R"({"Software\\g": {"InstallPath": "/theirs"}})");
    EXPECT_EQ(FolderEntries(theirs), std::vector<std::string>{"HKCU.json"});
}

// A held folder that was removed takes no files; the next use makes the folder anew.
TEST_F(RegistryTest, ARemovedFolderIsMadeAgain) {
    ASSERT_EQ(RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g", "v", "x"), 0u);
    // The whole folder goes, .lock included, after it was held by the earlier write.
    std::filesystem::remove_all(dir_ / "registry");

    // The write makes the folder again; the new file holds only the new value, since the old store
    // went with the folder.
    ASSERT_EQ(RegistrySetString(RegistryRoot::kCurrentUser, "Software\\g", "v", "y"), 0u);

    EXPECT_EQ(nlohmann::json::parse(ReadFile(StoreFile("HKCU.json"))),
              nlohmann::json::parse(R"({"Software\\g": {"v": "y"}})"));
}
