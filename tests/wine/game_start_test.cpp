// Game starts of the Windows program under Wine against the loopback fixture server: the install
// and patch routes, who signed the game, the loading window, the downloads that replace a running
// program, trust through the machine's root store, and what the records and messages say,
// compared with the Linux program's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/text.h"
#include "startflow/game_start_fixture.h"
#include "support/code_signing.h"
#include "support/wait.h"
#include "support/wine_starter.h"

using gamestart::MessageText;
using gamestart::StarterRun;
using gamestart::Step;
using gamestart::Steps;
using nlohmann::json;
using testsupport::Until;
using testsupport::WinePrefix;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|bin\\Game.exe|ENC|m01|web|ch1";
constexpr const char* kTelemetryPath = "/api/v1/prod/json";
constexpr const char* kInstallFolder = "C:\\Games\\mygame";
constexpr const char* kGame = "C:\\Games\\mygame\\bin\\Game.exe";
constexpr const char* kStarterFolder = "C:\\QuendleGames";

const std::vector<Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                         {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

class WineGameStart : public gamestart::GameStartTest {
protected:
    WineGameStart() {
        // Both programs' stand-ins write to the same log.
        wine_.prefix().environment["QUENDLE_FAKE_GAME_LOG"] =
            WinePrefix::WindowsPath(dir_ / "programs.log");
        SaveWindowsDeployment();
    }

    void SaveWindowsDeployment() const { wine_.WriteDeployment(deployment_); }

    std::string Host(const std::string& windowsPath) const { return wine_.HostPath(windowsPath); }

    // The install folder as the game's installer records it: in the 32-bit view of the machine's
    // software key, which the starter reads.
    void RegisterWindowsInstallPath(const std::string& folder = kInstallFolder) const {
        wine_.prefix().SetValue("HKLM\\Software\\Quendle\\mygame", "InstallPath", folder, "REG_SZ",
                                /*view32=*/true);
    }

    void PlaceWindowsFile(const std::string& windowsPath, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(Host(windowsPath)).parent_path());
        testsupport::WriteFile(Host(windowsPath), content);
    }

    static std::string WindowsProgram() {
        return testsupport::ReadFile(testsupport::WindowsFakeGame());
    }

    StarterRun RunWindows(const std::string& url, testsupport::ProcessOptions options = {}) {
        if (options.workingDirectory.empty())
            options.workingDirectory = WorkingFolder();
        return Observe([&] { return wine_.Run({url}, options); });
    }

    // The records of the Windows program, those started by the Windows program only.
    std::vector<json> WindowsPrograms(size_t count) {
        std::vector<json> windows;
        for (const json& program : StartedPrograms(count)) {
            if (program.contains("commandLine"))
                windows.push_back(program);
        }
        return windows;
    }

    testsupport::WineStarter wine_{kStarterFolder};
};

// The posted bodies, with the run's sequence key (a time-based UUID of each run) as "KEY".
std::vector<std::string> Bodies(const std::vector<testsupport::RecordedRequest>& posts,
                                const std::string& key) {
    std::vector<std::string> bodies;
    for (const auto& post : posts)
        bodies.push_back(key.empty() ? post.body : platform::ReplaceAll(post.body, key, "KEY"));
    return bodies;
}

}  // namespace

// The same scenarios against the Linux program and the Windows program: the records must be the
// same bytes, and so must the messages.
TEST_F(WineGameStart, RecordsAndMessagesAreTheLinuxProgramsByteForByte) {
    const json defaultBlock = block_;
    const json defaultGames = serviceGames_;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool installed;        // install path in the registry
        bool installerServed;  // each side's stand-in as Setup.exe on the server
        std::vector<Step> steps;
        int message;             // 0: none
        std::string trace = "";  // standard output
        std::string url = kUrl;
        std::string mid = "m01";  // as the bodies carry it
    } cases[] = {
        {"installer started", [] {}, false, true, kAllStepsDone, 0},
        {"game not served",
         [&] { serviceGames_ = {"othergame"}; },
         false,
         true,
         {{"INIT", "A0030001", "Failed to gamestarter.json file parsing. (ErrorCode = 2)"}},
         19},
        {"no SetupName",
         [&] { block_.erase("SetupName"); },
         false,
         true,
         {{"INIT", "A0030002", "Invalid config file. (ErrorCode = 2)"}},
         20},
        {"installer missing",
         [] {},
         false,
         false,
         {{"INIT"},
          {"INSTALL", "A0040001",
           "Failed to installation file download. (ErrorCode = 404, URL = "
           "downloads.quendle.test/games/setup/Setup.exe) "}},
         21,
         "",
         // A member ID in Hangul: its UTF-8 bytes percent-encoded in the bodies.
         "quendlegamestarter://mygame|real|bin\\Game.exe|ENC|회원01|web|ch1",
         "%ED%9A%8C%EC%9B%9001"},
        {"launcher missing",
         [] {},
         true,
         false,
         {{"INIT"},
          {"INSTALL"},
          {"PATCH", "A0050001",
           "Failed to bin\\Game.exe downlaod. (ErrorCode = 404, URL = "
           "downloads.quendle.test/games/launcher/Launcher.exe) "}},
         22},
        {"launcher cut short",
         [&] {
             PublishFile("launcher/Launcher.exe", std::string(4096, 'L'));
             testsupport::Behaviour cut;
             cut.truncateAfter = 1000;
             server_.SetBehaviour("/games/launcher/Launcher.exe", cut);
         },
         true,
         false,
         {{"INIT"},
          {"INSTALL"},
          {"PATCH", "A0050001",
           "Failed to bin\\Game.exe downlaod. (ErrorCode = 1, URL = "
           "downloads.quendle.test/games/launcher/Launcher.exe) "}},
         22,
         // Each of the four attempts.
         "Http read data error. 12030Http read data error. 12030Http read data error. 12030"
         "Http read data error. 12030"},
    };
    std::string installerKey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        block_ = defaultBlock;
        serviceGames_ = defaultGames;
        std::filesystem::remove_all(server_.root() + "/games");
        server_.ClearBehaviours();
        c.arrange();
        if (c.installed) {
            RegisterInstallPath(InstallFolder());
            RegisterWindowsInstallPath();
        }
        if (c.installerServed)
            PublishProgram("setup/Setup.exe");
        auto linuxRun = Run(c.url);
        const auto linuxBodies = Bodies(server_.RequestsTo(kTelemetryPath), linuxRun.sequenceKey);
        if (c.installerServed)
            PublishFile("setup/Setup.exe", WindowsProgram());
        auto windows = RunWindows(c.url);
        const auto windowsBodies = Bodies(server_.RequestsTo(kTelemetryPath), windows.sequenceKey);

        EXPECT_EQ(windows.process.exitCode, 0) << windows.process.err;
        EXPECT_EQ(windows.steps, Steps(c.steps));
        EXPECT_EQ(linuxRun.steps, Steps(c.steps));
        EXPECT_EQ(windowsBodies, linuxBodies);
        for (const std::string& body : windowsBodies)
            EXPECT_NE(body.find("\"mid\":\"" + c.mid + "\""), std::string::npos) << body;
        EXPECT_EQ(windows.messages, linuxRun.messages);
        // The trace lines of the exchanges.
        EXPECT_EQ(windows.process.out, linuxRun.process.out);
        EXPECT_EQ(windows.process.out, c.trace);
        EXPECT_EQ(windows.messages, c.message == 0
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{MessageText(c.message)});
        // No case installs the game: nothing, whole or in part, stands under its name.
        EXPECT_FALSE(testsupport::FileExists(Host(kGame)));
        EXPECT_FALSE(testsupport::FileExists(Host(kGame) + ".part"));
        if (c.message == 0)
            installerKey = windows.sequenceKey;
    }
    // The installer of the first case: from the machine's folder that only administrators may
    // write (never the user's temporary folder), in the starter's folder, with its filled
    // template as the command line's rest.
    auto programs = WindowsPrograms(2);
    ASSERT_EQ(programs.size(), 1u);
    const std::string installer = "C:\\ProgramData\\QuendleGameStarter\\Installers\\Setup.exe";
    EXPECT_EQ(programs[0]["program"], installer);
    EXPECT_EQ(programs[0]["commandLine"],
              "\"" + installer + "\" -install mygame -key=" + installerKey);
    EXPECT_EQ(programs[0]["cwd"], WinePrefix::WindowsPath(WorkingFolder()));
}

TEST_F(WineGameStart, PatchRouteFetchesMissingFilesAndStartsTheGameInItsFolder) {
    block_["CheckFiles"] = {"data\\a.pak", "b.pak"};
    block_["ExecParams"] =
        "-mode={Mode} -key={KEY} -enc={EncStr} -mid={MID} -ch={CHANNEL} -ag={AGENT} "
        "-g={GAMENAME} {Key} {mode} \"two words\"";
    // A folder name with Hangul and a blank, as a Korean player's may be.
    const std::string folder = "C:\\게임 폴더\\mygame";
    const std::string game = folder + "\\bin\\Game.exe";
    RegisterWindowsInstallPath(folder);
    PlaceWindowsFile(folder + "\\b.pak", "old b");
    PublishFile("launcher/Launcher.exe", WindowsProgram());
    PublishFile("launcher/data\\a.pak", "new a");
    PublishFile("launcher/b.pak", "new b");

    auto run = RunWindows(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(run.messages.empty()) << run.process.err;
    // The program is fetched under the server's name and stored under the launch URL's; every
    // file is fetched again, present or not.
    EXPECT_EQ(testsupport::ReadFile(Host(game)), WindowsProgram());
    EXPECT_EQ(testsupport::ReadFile(Host(folder + "\\data\\a.pak")), "new a");
    EXPECT_EQ(testsupport::ReadFile(Host(folder + "\\b.pak")), "new b");
    for (const char* part : {"\\bin\\Game.exe.part", "\\data\\a.pak.part", "\\b.pak.part"})
        EXPECT_FALSE(testsupport::FileExists(Host(folder + part))) << part;
    auto programs = WindowsPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["commandLine"],
              "\"" + game + "\" -mode=real -key=" + run.sequenceKey +
                  " -enc=ENC -mid=m01 -ch=ch1 -ag=web -g=mygame {Key} {mode} \"two words\"");
    EXPECT_EQ(programs[0]["argv"].back(), "two words");
    EXPECT_EQ(programs[0]["cwd"], folder);
}

// The file grows under a sibling name and is moved into place; the program that holds the old
// file is ended, and a program of the same name elsewhere is not.
TEST_F(WineGameStart, ADownloadEndsOnlyTheProgramThatRunsTheOldFile) {
    block_["CheckFiles"] = {"a.pak"};
    RegisterWindowsInstallPath();
    const std::string other = "C:\\Other\\bin\\Game.exe";
    PlaceWindowsFile(kGame, WindowsProgram());
    PlaceWindowsFile(other, WindowsProgram());
    PublishFile("launcher/Launcher.exe", WindowsProgram() + "new");
    PublishFile("launcher/a.pak", "a");
    // Slow enough at first that the sibling can be seen while it grows.
    testsupport::Behaviour slow;
    slow.method = "GET";
    slow.throttleKiBPerSecond = 256;
    slow.throttleForMs = 1500;
    server_.SetBehaviour("/games/launcher/Launcher.exe", slow);

    testsupport::ProcessOptions holding;
    holding.environment["QUENDLE_FAKE_GAME_WAIT_MS"] = "120000";
    holding.timeout = 150s;
    auto holder = std::async(std::launch::async,
                             [&] { return wine_.prefix().Run(Host(kGame), {}, holding); });
    auto bystander = std::async(std::launch::async,
                                [&] { return wine_.prefix().Run(Host(other), {}, holding); });
    ASSERT_EQ(WindowsPrograms(2).size(), 2u);

    auto starter = std::async(std::launch::async, [&] { return RunWindows(kUrl); });
    const std::string part = Host(std::string(kGame) + ".part");
    bool partSeen = false;
    bool oldGoneMeanwhile = false;
    while (starter.wait_for(10ms) != std::future_status::ready) {
        if (!partSeen && testsupport::FileExists(part)) {
            partSeen = true;
            oldGoneMeanwhile = !testsupport::FileExists(Host(kGame));
        }
    }
    auto run = starter.get();

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(partSeen);
    EXPECT_TRUE(oldGoneMeanwhile);
    EXPECT_FALSE(testsupport::FileExists(part));
    EXPECT_EQ(testsupport::ReadFile(Host(kGame)), WindowsProgram() + "new");
    // The holder was to run for two minutes; the bystander still does.
    EXPECT_EQ(holder.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(bystander.wait_for(0s), std::future_status::timeout);
    auto programs = WindowsPrograms(3);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[2]["program"], kGame);
    wine_.prefix().Stop();
    bystander.wait();
}

// Without a trust file the program trusts the machine's root store, and only it, for what the
// store trusts a root for; a root the machine also distrusts is none. The user's own roots count
// for nothing: any user may add to them, and the program runs elevated.
TEST_F(WineGameStart, WithoutATrustFileTheRootStoreDecides) {
    deployment_.caFile.clear();
    SaveWindowsDeployment();
    PublishFile("setup/Setup.exe", WindowsProgram());

    auto untrusted = RunWindows(kUrl);

    EXPECT_TRUE(untrusted.steps.empty());
    EXPECT_EQ(untrusted.messages, std::vector<std::string>{MessageText(19)});
    EXPECT_TRUE(server_.Requests().empty());

    wine_.prefix().TrustRoot(server_.caFile(), WinePrefix::RootUse::kAll,
                             WinePrefix::StoreOwner::kUser);
    auto usersOwn = RunWindows(kUrl);

    EXPECT_TRUE(usersOwn.steps.empty());
    EXPECT_EQ(usersOwn.messages, std::vector<std::string>{MessageText(19)});
    EXPECT_TRUE(server_.Requests().empty());

    // A root the store trusts for code signing alone is no anchor for HTTPS.
    wine_.prefix().TrustRoot(server_.caFile(), WinePrefix::RootUse::kCodeSigning);
    auto codeSigningOnly = RunWindows(kUrl);

    EXPECT_TRUE(codeSigningOnly.steps.empty());
    EXPECT_EQ(codeSigningOnly.messages, std::vector<std::string>{MessageText(19)});

    wine_.prefix().TrustRoot(server_.caFile());
    auto trusted = RunWindows(kUrl);

    EXPECT_EQ(trusted.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(trusted.messages.empty());
    EXPECT_EQ(WindowsPrograms(1).size(), 1u);

    wine_.prefix().Distrust(server_.caFile());
    auto distrusted = RunWindows(kUrl);

    EXPECT_TRUE(distrusted.steps.empty());
    EXPECT_EQ(distrusted.messages, std::vector<std::string>{MessageText(19)});
    EXPECT_TRUE(server_.Requests().empty());
}

namespace {

class WineSignedGameStart : public WineGameStart {
protected:
    WineSignedGameStart() : ca_(dir_ / "ca", "Quendle Test Code Signing CA") {
        block_["CheckCodeSignOption"] = true;
        block_["CodeSignName"] = {"Quendle Other Games", "Quendle Test Games"};
        RegisterWindowsInstallPath();
        deployment_.codeSigningRoots = ca_.certificate();
        SaveWindowsDeployment();
    }

    enum class Form { kSigned, kUnsigned, kAltered };

    // A copy of the Windows stand-in at the host path `path`: Authenticode-signed for `signer`,
    // unsigned, or signed and then changed in its code.
    void SignedProgram(const std::string& path, const std::string& signer, Form form) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::remove(path);
        if (form == Form::kUnsigned) {
            std::filesystem::copy_file(testsupport::WindowsFakeGame(), path);
            return;
        }
        testsupport::SignPe(KeyFor(signer), testsupport::WindowsFakeGame(), path);
        if (form == Form::kAltered) {
            std::string bytes = testsupport::ReadFile(path);
            bytes[0x1000] = static_cast<char>(bytes[0x1000] ^ 0x01);
            testsupport::WriteFile(path, bytes);
        }
    }

    const testsupport::SigningKey& KeyFor(const std::string& signer) {
        auto found = keys_.find(signer);
        if (found == keys_.end())
            found = keys_.emplace(signer, ca_.Issue("/O=Quendle/CN=" + signer)).first;
        return found->second;
    }

    std::vector<Step> RefusedAfterFetch(const std::string& result) const {
        return Steps({{"INIT"},
                      {"INSTALL"},
                      {"PATCH"},
                      {"POSTPATCH", "A0050001",
                       "Failed to bin\\Game.exe code signature check. (ErrorCode = " + result +
                           ", File = " + kGame + ")"}});
    }

    std::string LoadingWindow() const { return std::string(kStarterFolder) + "\\ZPLoading.exe"; }

    testsupport::TestCa ca_;
    std::map<std::string, testsupport::SigningKey> keys_;
};

}  // namespace

// The installed program is tested; one that fails is fetched again with every file, and the new
// copy is tested too: one that fails again is deleted and never started.
TEST_F(WineSignedGameStart, TheGameProgramsSignerIsTestedBeforeAndAfterTheFetch) {
    using Form = WineSignedGameStart::Form;
    block_["CheckFiles"] = {"a.pak"};
    struct Case {
        const char* what;
        const char* installedSigner;
        Form installed;
        const char* servedSigner;
        Form served;
        bool fetched;
        const char* refusal;  // the failed check's result; nullptr: started
    } cases[] = {
        {"accepted as installed", "Quendle Test Games", Form::kSigned, "", Form::kUnsigned, false,
         nullptr},
        {"other signer, then a good copy", "Quendle Test Gamez", Form::kSigned,
         "Quendle Test Games", Form::kSigned, true, nullptr},
        {"unsigned twice", "", Form::kUnsigned, "", Form::kUnsigned, true,
         "-2146762496"},  // TRUST_E_NOSIGNATURE
        {"altered twice", "Quendle Test Games", Form::kAltered, "Quendle Test Games",
         Form::kAltered, true, "-2146869232"},  // TRUST_E_BAD_DIGEST
        {"other signer twice", "Quendle Test Gamez", Form::kSigned, "Quendle Test Gamez",
         Form::kSigned, true, "1"},
    };
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedProgram(Host(kGame), c.installedSigner, c.installed);
        PlaceWindowsFile(std::string(kInstallFolder) + "\\a.pak", "old a");
        SignedProgram(server_.root() + "/games/launcher/Launcher.exe", c.servedSigner, c.served);
        PublishFile("launcher/a.pak", "new a");
        const std::string expected = testsupport::ReadFile(
            c.fetched ? server_.root() + "/games/launcher/Launcher.exe" : Host(kGame));

        auto run = RunWindows(kUrl);

        EXPECT_EQ(run.fetched.empty(), !c.fetched);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.steps, Steps(kAllStepsDone));
            EXPECT_TRUE(run.messages.empty());
            EXPECT_EQ(testsupport::ReadFile(Host(kGame)), expected);
            ++started;
        } else {
            EXPECT_EQ(run.steps, RefusedAfterFetch(c.refusal));
            EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(22)});
            EXPECT_FALSE(testsupport::FileExists(Host(kGame)));
        }
        EXPECT_EQ(testsupport::ReadFile(Host(std::string(kInstallFolder) + "\\a.pak")),
                  c.fetched ? "new a" : "old a");
    }
    EXPECT_EQ(WindowsPrograms(started).size(), started);
}

// Without a trust file or code-signing roots in the deployment, a signer's chain must lead to a
// root the machine's store trusts for code signing, the user's own roots aside, and hold no
// certificate the machine distrusts. The cases add to the stores in turn.
TEST_F(WineSignedGameStart, WithoutRootsTheStoreAnchorsSignaturesForCodeSigningOnly) {
    using Form = WineSignedGameStart::Form;
    using Use = WinePrefix::RootUse;
    using Owner = WinePrefix::StoreOwner;
    deployment_.caFile.clear();
    deployment_.codeSigningRoots.clear();
    SaveWindowsDeployment();
    wine_.prefix().TrustRoot(server_.caFile(), Use::kServerAuthentication);
    struct Case {
        const char* what;
        std::optional<Use> codeSigningCa;  // in a ROOT store for this; nullopt: not added
        Owner owner;
        bool signerDistrusted;
        const char* refusal;  // nullptr: started
    } cases[] = {
        {"not in the store", std::nullopt, Owner::kMachine, false,
         "-2146762486"},  // CERT_E_CHAINING
        {"in the user's store", Use::kAll, Owner::kUser, false, "-2146762486"},
        {"in the store for server authentication alone", Use::kServerAuthentication,
         Owner::kMachine, false, "-2146762486"},
        {"in the store", Use::kAll, Owner::kMachine, false, nullptr},
        {"signer distrusted", std::nullopt, Owner::kMachine, true,
         "-2146762479"},  // TRUST_E_EXPLICIT_DISTRUST
    };
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.codeSigningCa)
            wine_.prefix().TrustRoot(ca_.certificate(), *c.codeSigningCa, c.owner);
        if (c.signerDistrusted)
            wine_.prefix().Distrust(KeyFor("Quendle Test Games").certificate);
        SignedProgram(Host(kGame), "Quendle Test Games", Form::kSigned);
        SignedProgram(server_.root() + "/games/launcher/Launcher.exe", "Quendle Test Games",
                      Form::kSigned);

        auto run = RunWindows(kUrl);

        if (c.refusal == nullptr) {
            EXPECT_EQ(run.steps, Steps(kAllStepsDone));
            EXPECT_TRUE(run.fetched.empty());
            ++started;
        } else {
            EXPECT_EQ(run.steps, RefusedAfterFetch(c.refusal));
        }
    }
    EXPECT_EQ(WindowsPrograms(started).size(), started);
}

// "tarrowen" gets the loading window before each download of its files, fetched once from the CDN
// into the starter's folder; one of another signer is neither started nor replaced.
TEST_F(WineSignedGameStart, TheLoadingWindowStartsBeforeEachDownload) {
    using Form = WineSignedGameStart::Form;
    game_ = "tarrowen";
    serviceGames_ = {"tarrowen"};
    const std::string url = "quendlegamestarter://TarrOwen|real|bin\\Game.exe|ENC|m01|web|ch1";
    SignedProgram(server_.root() + "/live/ZPLoading.ex_", "Brisvale Games Corp.", Form::kSigned);
    // The fetched game fails its test: two downloads, two windows.
    SignedProgram(server_.root() + "/games/launcher/Launcher.exe", "Quendle Test Gamez",
                  Form::kSigned);

    auto run = RunWindows(url);

    EXPECT_EQ(run.steps, RefusedAfterFetch("1"));
    const std::string window = std::string("\"") + LoadingWindow() +
                               "\" -env=QuendleGameStarter, tarrowen, Launcher.exe, 15";
    auto programs = WindowsPrograms(2);
    ASSERT_EQ(programs.size(), 2u);
    for (const json& program : programs)
        EXPECT_EQ(program["commandLine"], window);
    EXPECT_EQ(testsupport::ReadFile(Host(LoadingWindow())),
              testsupport::ReadFile(server_.root() + "/live/ZPLoading.ex_"));
    // One download (a size query and the transfer), none for the second window.
    EXPECT_EQ(std::count(run.fetched.begin(), run.fetched.end(), "/live/ZPLoading.ex_"), 2);

    // Another signer's loading window in place.
    SignedProgram(Host(LoadingWindow()), "Brisvale Games Corp", Form::kSigned);
    const std::string before = testsupport::ReadFile(Host(LoadingWindow()));
    SignedProgram(server_.root() + "/games/launcher/Launcher.exe", "Quendle Test Games",
                  Form::kSigned);

    auto second = RunWindows(url);

    EXPECT_EQ(second.steps, Steps(kAllStepsDone));
    programs = WindowsPrograms(3);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[2]["program"], kGame);
    EXPECT_EQ(testsupport::ReadFile(Host(LoadingWindow())), before);
    EXPECT_EQ(std::count(second.fetched.begin(), second.fetched.end(), "/live/ZPLoading.ex_"), 0);
}

namespace {

// A virtual screen for the duration of a test.
class VirtualScreen {
public:
    VirtualScreen()
        : xvfb_("/usr/bin/Xvfb",
                {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}),
          display_(":" + xvfb_.ReadLine(20s)) {}

    const std::string& display() const { return display_; }

    testsupport::ProcessResult Command(const std::vector<std::string>& argv) const {
        testsupport::ProcessOptions options;
        options.environment["DISPLAY"] = display_;
        options.timeout = 30s;
        return testsupport::RunProcess("/usr/bin/env", argv, options);
    }

    // The first window of this name; "" while there is none.
    std::string Window(const std::string& name) const {
        const std::string found = Command({"xdotool", "search", "--name", "^" + name + "$"}).out;
        return found.substr(0, found.find('\n'));
    }

private:
    testsupport::BackgroundProcess xvfb_;
    std::string display_;
};

}  // namespace

// Message 19 as the player sees it, left in the build folder as message19.png: a Windows message
// box with the Korean text in a font of the host (fontconfig), which the prefix links to the
// dialog font as Windows links its Korean fonts.
TEST_F(WineGameStart, Message19IsShownInAMessageBox) {
    VirtualScreen screen;
    ASSERT_NE(screen.display(), ":");
    // The prefix's services (its desktop among them) started without a display; they start
    // again with the next run, on this screen.
    wine_.prefix().Stop();
    wine_.prefix().environment["DISPLAY"] = screen.display();
    wine_.prefix().SetValue(
        "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink", "Tahoma",
        "NanumGothic.ttf,NanumGothic", "REG_MULTI_SZ");
    serviceGames_ = {"othergame"};

    auto starter = std::async(std::launch::async, [&] { return RunWindows(kUrl); });
    std::string window;
    ASSERT_TRUE(
        Until([&] { return !(window = screen.Window("Quendle Game Starter")).empty(); }, 60s));
    // Painted once the text's smoothed edges bring more than a handful of colours.
    const std::string shot = std::string(QUENDLE_ARTIFACT_DIR) + "/message19.png";
    EXPECT_TRUE(Until(
        [&] {
            return screen.Command({"import", "-window", window, shot}).exitCode == 0 &&
                   std::stoi("0" + screen.Command({"identify", "-format", "%k", shot}).out) > 16;
        },
        20s));
    // The box closes with Return on its button once it has the focus (without a window manager
    // the keys otherwise go to the window under the pointer), and the run ends.
    EXPECT_TRUE(Until(
        [&] {
            screen.Command({"xdotool", "windowfocus", window, "key", "Return"});
            return starter.wait_for(500ms) == std::future_status::ready;
        },
        30s));
    auto run = starter.get();

    EXPECT_EQ(run.process.exitCode, 0);
    EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(19)});
    EXPECT_EQ(
        run.steps,
        Steps({{"INIT", "A0030001", "Failed to gamestarter.json file parsing. (ErrorCode = 2)"}}));
}
