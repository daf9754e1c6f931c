#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "startflow/game_start_fixture.h"

using gamestart::MessageText;
using gamestart::Step;
using gamestart::Steps;
using nlohmann::json;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|bin\\Game.exe|ENC|m01|web|ch1";

const std::vector<Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                         {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

class GameStart : public gamestart::GameStartTest {
protected:
    // The installed game: program and further files in place.
    void InstallCompleteGame() {
        RegisterInstallPath(InstallFolder());
        InstallProgram("bin/Game.exe");
        InstallFile("data/a.pak", "a");
    }

    std::string ExpectedGameArgument(const std::string& key) const {
        return "-mode=real -key=" + key + " -enc=ENC -mid=m01 -ch=ch1 -ag=web";
    }
};

}  // namespace

TEST_F(GameStart, InstalledGameStartsInItsFolderWithTheFilledTemplate) {
    block_["CheckFiles"] = {"data\\a.pak"};
    InstallCompleteGame();
    // The game records its start only once the starter has ended.
    environment_["QUENDLE_FAKE_GAME_OUTLIVE"] = "1";

    auto run = Run(kUrl);

    EXPECT_EQ(run.process.exitCode, 0);
    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(run.fetched.empty());
    EXPECT_TRUE(run.messages.empty());
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    const std::string game = InstallFolder() + "/bin/Game.exe";
    EXPECT_EQ(programs[0]["argv"], json({game, "-mode=real", "-key=" + run.sequenceKey, "-enc=ENC",
                                         "-mid=m01", "-ch=ch1", "-ag=web"}));
    EXPECT_EQ(programs[0]["cwd"], InstallFolder());
    EXPECT_EQ(programs[0]["sessionLeader"], true);
    EXPECT_EQ(programs[0]["outlivedStarter"], true);
}

TEST_F(GameStart, MissingFilesAreFetchedFromTheDownloadHost) {
    block_["CheckFiles"] = {"data\\a.pak", "b.pak"};
    RegisterInstallPath(InstallFolder());
    InstallFile("b.pak", "old b");
    PublishProgram("launcher/Launcher.exe");
    PublishFile("launcher/data\\a.pak", "new a");
    PublishFile("launcher/b.pak", "new b");

    auto run = Run(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    // The program is fetched under the server's name and stored under the launch URL's.
    EXPECT_TRUE(testsupport::FileExists(InstallFolder() + "/bin/Game.exe"));
    EXPECT_EQ(testsupport::ReadFile(InstallFolder() + "/data/a.pak"), "new a");
    EXPECT_EQ(testsupport::ReadFile(InstallFolder() + "/b.pak"), "new b");
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["argv"][0], InstallFolder() + "/bin/Game.exe");
}

TEST_F(GameStart, AFailedDownloadNamesTheFileAndStopsTheFetch) {
    struct Case {
        const char* missingOnServer;
        std::string description;
    } cases[] = {
        {"launcher/Launcher.exe",
         "Failed to bin\\Game.exe downlaod. (ErrorCode = 404, URL = downloads.quendle.test/games"
         "/launcher/Launcher.exe) "},
        {"launcher/b.pak",
         "Failed to b.pak downlaod. (ErrorCode = 404, URL = downloads.quendle.test/games"
         "/launcher/b.pak)"},
    };
    block_["CheckFiles"] = {"a.pak", "b.pak", "c.pak"};
    RegisterInstallPath(InstallFolder());
    for (const auto& c : cases) {
        for (const char* file :
             {"launcher/Launcher.exe", "launcher/a.pak", "launcher/b.pak", "launcher/c.pak"}) {
            if (std::string(file) != c.missingOnServer) {
                PublishFile(file, "content");
            } else {
                std::filesystem::remove(server_.root() + "/games/" + file);
            }
        }

        auto run = Run(kUrl);

        EXPECT_EQ(run.steps, Steps({{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", c.description}}));
        EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(22)});
        for (const auto& path : run.fetched)
            EXPECT_EQ(path.find("c.pak"), std::string::npos) << path;
    }
    EXPECT_TRUE(StartedPrograms(0).empty());
}

TEST_F(GameStart, FailedGameStartIsReportedWithoutMessage) {
    RegisterInstallPath(InstallFolder());
    InstallFile("bin/Game.exe", "MZ not a program for this system");

    auto run = Run(kUrl);

    EXPECT_EQ(run.steps,
              Steps({{"INIT"},
                     {"INSTALL"},
                     {"PATCH"},
                     {"POSTPATCH"},
                     {"LAUNCH", "A0060001", "Failed to installation file execute. (193)"}}));
    EXPECT_TRUE(run.messages.empty());
}

TEST_F(GameStart, UninstalledGameRunsItsInstallerFromTheTemporaryFolder) {
    // A root name other than the four short ones means HKCU, where the install path is empty:
    // not installed.
    block_["RegistryRoot"] = "HKEY_LOCAL_MACHINE";
    RegisterInstallPath(InstallFolder(), "HKLM");
    RegisterInstallPath("", "HKCU");
    PublishProgram("setup/Setup.exe");

    auto run = Run(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    ASSERT_FALSE(run.fetched.empty());
    for (const auto& path : run.fetched)
        EXPECT_EQ(path, "/games/setup/Setup.exe");
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["argv"],
              json({TempFolder() + "/Setup.exe", "-install", "mygame", "-key=" + run.sequenceKey}));
    // The installer keeps the starter's current folder.
    EXPECT_EQ(programs[0]["cwd"], WorkingFolder());
    EXPECT_TRUE(run.messages.empty());
}

TEST_F(GameStart, InstallerFailuresShowMessage21) {
    struct Case {
        const char* setupContent;  // nullptr: missing on the server
        std::vector<Step> steps;
    } cases[] = {
        {nullptr,
         {{"INIT"},
          {"INSTALL", "A0040001",
           "Failed to installation file download. (ErrorCode = 404, URL = "
           "downloads.quendle.test/games/setup/Setup.exe) "}}},
        {"not a program",
         {{"INIT"},
          {"INSTALL"},
          {"PATCH"},
          {"POSTPATCH"},
          {"LAUNCH", "A0060001", "Failed to installation file execute. (193)"}}},
    };
    std::vector<std::string> keys;
    for (const auto& c : cases) {
        if (c.setupContent != nullptr)
            PublishFile("setup/Setup.exe", c.setupContent);

        auto run = Run(kUrl);

        EXPECT_EQ(run.steps, Steps(c.steps));
        EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(21)});
        keys.push_back(run.sequenceKey);
    }
    // Each run makes its own key (none at all on a machine without a network address).
    if (!keys[0].empty()) {
        EXPECT_NE(keys[0], keys[1]);
    }
}
