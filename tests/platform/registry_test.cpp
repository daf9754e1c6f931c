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
    void SetUp() override {
        Deployment deployment;
        deployment.registryDir = dir_ / "registry";
        InstallDeployment(deployment);
    }
    void TearDown() override { InstallDeployment({}); }

    std::string StoreFile(const char* name) const {
        return dir_ / ("registry/" + std::string(name));
    }

    TempDir dir_;
};

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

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
    const std::string holding = R"({"Software\\g": {"InstallPath": "x"}, "pad": ")";
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& holding);
        bool read;
    } cases[] = {
        {"regular file at the limit",
         [](const std::string& path, const std::string& holding) {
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
    std::filesystem::create_directories(dir_ / "registry");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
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
    std::filesystem::create_directories(dir_ / "registry");
    const int lock = open((dir_ / "registry/.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread starter([&] {
        RegistrySetString(RegistryRoot::kLocalMachine, "Software\\starter", "v", "x");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    WriteFile(StoreFile("HKLM.json"), R"({"Software\\installer": {"InstallPath": "/g"}})");
    flock(lock, LOCK_UN);
    close(lock);
    starter.join();
    auto doc = nlohmann::json::parse(ReadFile(StoreFile("HKLM.json")));
    EXPECT_EQ(doc["Software\\installer"]["InstallPath"], "/g");
    EXPECT_EQ(doc["Software\\starter"]["v"], "x");
}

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
