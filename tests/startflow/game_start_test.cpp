#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "startflow/game_start_fixture.h"
#include "support/pe_builder.h"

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

    // setpriv, when this process may act as a second user with it; else "".
    static std::string SecondUserTool() {
        return geteuid() == 0 ? platform::FindOnPath("setpriv") : "";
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
    InstallFile("bin/Game.exe", testsupport::BuildPeImage({}));
    chmod((InstallFolder() + "/bin/Game.exe").c_str(), 0755);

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

// A web page names the program file: an existing file there that is no program must survive.
TEST_F(GameStart, OnlyAProgramMayBeReplacedByTheDownload) {
    RegisterInstallPath(InstallFolder());
    block_["CheckFiles"] = {"a.pak"};
    PublishProgram("launcher/Launcher.exe");
    PublishFile("launcher/a.pak", "a");
    testsupport::WriteFile(dir_ / "outside.txt", "precious");
    struct Case {
        const char* exeName;
        std::function<void()> place;
        bool checkCodeSign;
        bool replaced;
    } cases[] = {
        {"save.dat", [this] { InstallFile("save.dat", "level=3\n"); }, false, false},
        {"data\\levels.txt", [this] { InstallFile("data/levels.txt", ""); }, false, false},
        {"linked.exe",
         [this] {
             std::filesystem::create_symlink(dir_ / "outside.txt", InstallFolder() + "/linked.exe");
         },
         false, false},
        // Every file present: only the signature test would delete it.
        {"signed.dat",
         [this] {
             InstallFile("signed.dat", "level=3\n");
             InstallFile("a.pak", "a");
         },
         true, false},
        // Two bytes prove nothing: a save file may start with "MZ" too.
        {"mz.sav",
         [this] { InstallFile("mz.sav", "MZ saved game: level 3, 120 gold, 2 keys, ........"); },
         false, false},
        {"old.exe", [this] { InstallFile("old.exe", testsupport::BuildPeImage({})); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exeName);
        std::filesystem::remove(InstallFolder() + "/a.pak");
        block_["CheckCodeSignOption"] = c.checkCodeSign;
        block_["CodeSignName"] = {"Quendle Test Games"};
        c.place();
        const std::string path = InstallFolder() + "/" + platform::NativeRelativeName(c.exeName);
        const std::string before = testsupport::ReadFile(path);

        auto run =
            Run(std::string("quendlegamestarter://mygame|real|") + c.exeName + "|ENC|m01|web|ch1");

        if (c.replaced) {
            EXPECT_EQ(run.steps, Steps(kAllStepsDone));
            EXPECT_NE(testsupport::ReadFile(path), before);
            continue;
        }
        EXPECT_EQ(run.steps,
                  Steps({{"INIT"},
                         {"INSTALL"},
                         {"PATCH", "A0050001",
                          std::string("Refused to replace a file that is not a program. (Name = ") +
                              c.exeName + ")"}}));
        EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(22)});
        EXPECT_TRUE(run.fetched.empty());
        EXPECT_EQ(testsupport::ReadFile(path), before);
    }
    EXPECT_EQ(testsupport::ReadFile(dir_ / "outside.txt"), "precious");
    EXPECT_EQ(StartedPrograms(1).size(), 1u);
}

// The launch URL's values reach the game as they came: blanks or quotes add no arguments.
TEST_F(GameStart, UrlValuesStayOneArgumentOfTheGame) {
    InstallCompleteGame();
    struct Case {
        const char* encStr;
        const char* argument;
    } cases[] = {
        {"a b", "-enc=a b"},
        {"x -mid=evil\t-y", "-enc=x -mid=evil\t-y"},
        // The parser drops quotes; the browser's argument reaches it unquoted.
        {"a\"b", "-enc=ab"},
        {"a\\\"b", "-enc=a\\b"},
    };
    size_t runs = 0;
    for (const Case& c : cases) {
        auto run = Run(std::string("quendlegamestarter://mygame|real|bin\\Game.exe|") + c.encStr +
                       "|m01|web|ch1");
        ASSERT_EQ(run.steps, Steps(kAllStepsDone)) << c.encStr;
        auto programs = StartedPrograms(++runs);
        ASSERT_EQ(programs.size(), runs);
        EXPECT_EQ(programs.back()["argv"],
                  json({InstallFolder() + "/bin/Game.exe", "-mode=real", "-key=" + run.sequenceKey,
                        c.argument, "-mid=m01", "-ch=ch1", "-ag=web"}))
            << c.encStr;
    }
}

// A value that ends in backslashes never moves the boundaries of the arguments after it, on the
// game's command line and on the installer's.
TEST_F(GameStart, TrailingBackslashesOfValuesMoveNoArgumentBoundary) {
    InstallCompleteGame();
    struct Case {
        bool installed;
        const char* params;
        const char* fields;  // ENCSTR|MID|AGENT|CHANNEL
        std::vector<std::string> arguments;
    } cases[] = {
        {true, "-mid={MID}\"-x\" -c={CHANNEL}", "ENC|a\\|web|ch", {"-mid=a\\-x", "-c=ch"}},
        {true, "-mid={MID}\"-x y\" -c={CHANNEL}", "ENC|a\\|web|p\tq", {"-mid=a\\-x y", "-c=p\tq"}},
        {true, "{MID}{EncStr} -c={CHANNEL}", "T1\tT2|a\\|web|ch", {"a\\T1\tT2", "-c=ch"}},
        {false, "-mid=\"{MID}\" -c={CHANNEL}", "ENC|a\\\\|web|ch", {"-mid=a\\\\", "-c=ch"}},
        {false, "-mid={MID}\"-x\" -c={CHANNEL}", "ENC|a\\\\|web|ch", {"-mid=a\\\\-x", "-c=ch"}},
    };
    size_t runs = 0;
    for (const Case& c : cases) {
        block_[c.installed ? "ExecParams" : "InstallParams"] = c.params;
        RegisterInstallPath(c.installed ? InstallFolder() : "");
        if (!c.installed)
            PublishProgram("setup/Setup.exe");
        auto run = Run(std::string("quendlegamestarter://mygame|real|bin\\Game.exe|") + c.fields);
        ASSERT_EQ(run.steps, Steps(kAllStepsDone)) << c.params;
        auto programs = StartedPrograms(++runs);
        ASSERT_EQ(programs.size(), runs);
        std::vector<std::string> expected = {c.installed ? InstallFolder() + "/bin/Game.exe"
                                                         : TempFolder() + "/Setup.exe"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(programs.back()["argv"], json(expected)) << c.params << " with " << c.fields;
    }
}

// Launch-URL values that bring in each other's placeholders would fill a command line of many
// gigabytes. The filling stops past the longest command line, and the start fails as a start
// that cannot be made, within a small memory limit and without ending the run silently.
TEST_F(GameStart, SelfFillingValuesFailTheStartInsteadOfExhaustingMemory) {
    auto repeated = [](const std::string& text) {
        std::string out;
        for (int i = 0; i < 2000; ++i)
            out += text;
        return out;
    };
    // ENCSTR, MID, AGENT and CHANNEL.
    const std::string url = "quendlegamestarter://mygame|real|bin\\Game.exe|" + repeated("{MID}") +
                            "|" + repeated("{CHANNEL}") + "|" + repeated("{KEY}") + "|" +
                            repeated("{AGENT}");
    std::string starter = QUENDLE_STARTER_BINARY;
#if !defined(__SANITIZE_ADDRESS__)
    // An address-sanitizer build reserves more address space than any such limit allows.
    starter = dir_ / "limited-starter";
    testsupport::WriteFile(starter, std::string("#!/bin/sh\nexec prlimit --as=") +
                                        std::to_string(1024 << 20) + " -- '" +
                                        QUENDLE_STARTER_BINARY + "' \"$@\"\n");
    chmod(starter.c_str(), 0755);
#endif
    block_["InstallParams"] = "-install {EncStr}";
    const Step launchFailed = {"LAUNCH", "A0060001", "Failed to installation file execute. (206)"};
    struct Case {
        bool installed;
        std::vector<std::string> messages;
    } cases[] = {{true, {}}, {false, {MessageText(21)}}};
    for (const Case& c : cases) {
        RegisterInstallPath(c.installed ? InstallFolder() : "");
        if (c.installed)
            InstallProgram("bin/Game.exe");
        else
            PublishProgram("setup/Setup.exe");

        auto run = Run(url, starter);

        EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
        EXPECT_EQ(run.steps, Steps({{"INIT"}, {"INSTALL"}, {"PATCH"}, {"POSTPATCH"}, launchFailed}))
            << (c.installed ? "game" : "installer");
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_TRUE(StartedPrograms(0).empty());
    }
}

TEST_F(GameStart, NamesWithALeadingSeparatorAndEmptyCheckFilesStayInTheInstallFolder) {
    InstallCompleteGame();
    block_["CheckFiles"] = {"", "\\data\\a.pak"};

    auto run = Run("quendlegamestarter://mygame|real|\\bin\\Game.exe|ENC|m01|web|ch1");

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(run.fetched.empty());
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["argv"][0], InstallFolder() + "//bin/Game.exe");
}

// Another local user plants a link in the shared temporary folder under the installer's name;
// the installer goes to the user's private folder instead, and the link's target survives.
TEST_F(GameStart, AnotherUsersLinkInTheSharedTemporaryFolderIsNotFollowed) {
    const std::string setpriv = SecondUserTool();
    if (setpriv.empty())
        GTEST_SKIP() << "acting as a second user needs root and setpriv";
    block_["RegistryRoot"] = "HKCU";
    PublishProgram("setup/Setup.exe");
    testsupport::WriteFile(dir_ / "home/.bashrc", "# the user's own\n");
    chmod(dir_.path().c_str(), 0755);
    chmod(SharedTempFolder().c_str(), 01777);
    auto planted = testsupport::RunProcess(
        setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/ln", "-s",
                  dir_ / "home/.bashrc", SharedTempFolder() + "/Setup.exe"});
    ASSERT_EQ(planted.exitCode, 0) << planted.err;

    auto run = Run(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_EQ(testsupport::ReadFile(dir_ / "home/.bashrc"), "# the user's own\n");
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["argv"][0], TempFolder() + "/Setup.exe");
    struct stat info;
    ASSERT_EQ(stat(TempFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

// A web page names the file to start: one that is there already without the execute permission
// (a script included) is not started, and its mode stays; only what the run downloaded, or a
// whole ELF program, gains the permission.
TEST_F(GameStart, OnlyDownloadedFilesOrElfProgramsBecomeExecutable) {
    RegisterInstallPath(InstallFolder());
    struct Case {
        const char* exeName;
        std::function<void()> place;
        bool started;
    } cases[] = {
        {"uninstall.sh",
         [this] { InstallFile("uninstall.sh", "#!/bin/sh\necho ran >\"$0.ran\"\n"); }, false},
        {"a.dat", [this] { InstallFile("a.dat", "level=3\n"); }, false},
        {"copied.exe",
         [this] { InstallFile("copied.exe", testsupport::ReadFile(QUENDLE_FAKE_GAME_BINARY)); },
         true},
    };
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exeName);
        c.place();
        const std::string path = InstallFolder() + "/" + c.exeName;
        chmod(path.c_str(), 0644);

        auto run =
            Run(std::string("quendlegamestarter://mygame|real|") + c.exeName + "|ENC|m01|web|ch1");

        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        if (c.started) {
            EXPECT_EQ(run.steps, Steps(kAllStepsDone));
            EXPECT_EQ(StartedPrograms(++started).size(), started);
            continue;
        }
        EXPECT_EQ(run.steps,
                  Steps({{"INIT"},
                         {"INSTALL"},
                         {"PATCH"},
                         {"POSTPATCH"},
                         {"LAUNCH", "A0060001", "Failed to installation file execute. (5)"}}));
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    EXPECT_FALSE(testsupport::FileExists(InstallFolder() + "/uninstall.sh.ran"));
    EXPECT_EQ(StartedPrograms(started).size(), started);
}

// Whoever may rename a folder above the private temporary folder can swap it, with a planted
// installer inside, during the download: the installer then goes to the next private folder.
TEST_F(GameStart, APrivateFolderBelowAFolderOthersMayWriteIsPassedOver) {
    block_["RegistryRoot"] = "HKCU";
    PublishProgram("setup/Setup.exe");
    const std::string cache = dir_ / "cache";
    struct Case {
        const char* what;
        mode_t cacheMode;
        bool inCache;
    } cases[] = {
        {"writable by others", 0777, false},
        {"writable by its group", 0770, false},
        {"sticky", 01777, true},
    };
    size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chmod(cache.c_str(), c.cacheMode);

        auto run = Run(kUrl);

        EXPECT_EQ(run.steps, Steps(kAllStepsDone));
        auto programs = StartedPrograms(++runs);
        ASSERT_EQ(programs.size(), runs);
        const std::string installer = programs.back()["argv"][0];
        const std::string folder = std::filesystem::path(installer).parent_path();
        if (c.inCache) {
            EXPECT_EQ(folder, TempFolder());
            continue;
        }
        EXPECT_EQ(std::filesystem::path(folder).parent_path(), SharedTempFolder());
        EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("quendlegamestarter-", 0),
                  0u);
    }
}

// A delete the system denies means no permission here, never a program holding the file: the
// starter must not end another program of the user that merely has the same name.
TEST_F(GameStart, ADeniedDeleteEndsNoOtherProgramOfTheSameName) {
    const std::string setpriv = SecondUserTool();
    if (setpriv.empty())
        GTEST_SKIP() << "acting as a second user needs root and setpriv";
    block_["CheckFiles"] = {"a.pak"};
    RegisterInstallPath(InstallFolder());
    InstallProgram("Game.exe");
    PublishProgram("launcher/Launcher.exe");
    PublishFile("launcher/a.pak", "a");
    // The user's own program of the same name, elsewhere.
    const std::string other = dir_ / "other/Game.exe";
    std::filesystem::create_directories(dir_ / "other");
    std::filesystem::copy_file("/bin/sleep", other);
    chmod(other.c_str(), 0755);
    // The build folder may lie where the second user can't reach: the program and the test
    // authority go beside the rest.
    const std::string program = dir_ / "quendlegamestarter";
    std::filesystem::copy_file(QUENDLE_STARTER_BINARY, program);
    const std::string authority = dir_ / "ca.pem";
    std::filesystem::copy_file(deployment_.caFile, authority);
    deployment_.caFile = authority;
    SaveDeployment();
    // Everything is the user's but the install folder, where deletes are denied.
    chmod(dir_.path().c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (entry.path().string().rfind(InstallFolder(), 0) != 0) {
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        }
    }
    ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
    const std::vector<std::string> asUser = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> sleeper = asUser;
    sleeper.insert(sleeper.end(), {other, "60"});
    testsupport::BackgroundProcess sameName(setpriv, sleeper);
    const std::string exe = "/proc/" + std::to_string(sameName.pid()) + "/exe";
    std::error_code unreadable;
    for (int i = 0; i < 1000 && std::filesystem::read_symlink(exe, unreadable) != other; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(std::filesystem::read_symlink(exe, unreadable), other);
    PublishConfiguration();
    std::vector<std::string> starter = asUser;
    starter.insert(starter.end(), {program, "quendlegamestarter://mygame|real|Game.exe|E|m|w|c"});

    auto run = testsupport::RunProcess(setpriv, starter, StarterOptions());

    EXPECT_NE(run.err.find(MessageText(22)), std::string::npos) << run.err;
    EXPECT_FALSE(sameName.Wait(std::chrono::milliseconds(200)).has_value());
}
