// Game starts that test who signed the game program, and the loading window of "tarrowen".
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "startflow/game_start_fixture.h"
#include "support/code_signing.h"

using gamestart::Step;
using gamestart::Steps;
using nlohmann::json;

namespace {

// The six steps of a start that gets all the way through, each with no error code and no text.
const std::vector<Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                         {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

// Each test gets a test CA whose certificate is pinned as the code-signing roots. mygame's block
// turns the signer check on with two accepted signer names. SignedProgram puts copies of the fake
// game, signed or not, where the starter or the server will find them.
class SignedGameStart : public gamestart::GameStartTest {
protected:
    SignedGameStart() : ca_(dir_ / "ca", "Quendle Test Code Signing CA") {
        std::filesystem::create_directories(dir_ / "ca");
        // CheckCodeSignOption turns the check on; in the tests below, a program whose signer's CN
        // is one of CodeSignName's entries passes it.
        block_["CheckCodeSignOption"] = true;
        block_["CodeSignName"] = {"Quendle Other Games", "Quendle Test Games"};
        RegisterInstallPath(InstallFolder());
        deployment_.codeSigningRoots = ca_.certificate();
        SaveDeployment();
    }

    // A copy of the fake game signed for `signer` ("" leaves it unsigned), at `path`.
    void SignedProgram(const std::string& path, const std::string& signer) {
        // An empty signer picks the unsigned overload; otherwise the CA issues a key whose subject
        // has the given CN.
        if (signer.empty()) {
            SignedProgram(path, std::nullopt);
        } else {
            SignedProgram(path, ca_.Issue("/O=Quendle/CN=" + signer));
        }
    }
    void SignedProgram(const std::string& path, const std::optional<testsupport::SigningKey>& key) {
        // Parent folders are made so that a path under the server root or the install folder need
        // not exist yet. overwrite_existing lets the loops below re-sign the same path on each
        // turn.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(QUENDLE_FAKE_GAME_BINARY, path,
                                   std::filesystem::copy_options::overwrite_existing);
        // With nullopt the copy stays unsigned.
        if (key)
            testsupport::SignElf({*key}, path);
    }

    // The steps of a run that found the program failing the check, fetched it again, tested the
    // new copy and refused it. `result` is that check's error code as text; for example "1" gives
    // "... (ErrorCode = 1, File = <install folder>/Game.exe)".
    std::vector<Step> RefusedAfterFetch(const std::string& result) const {
        return Steps({{"INIT"},
                      {"INSTALL"},
                      {"PATCH"},
                      {"POSTPATCH", "A0050001",
                       "Failed to Game.exe code signature check. (ErrorCode = " + result +
                           ", File = " + InstallFolder() + "/Game.exe)"}});
    }

    // The game name goes into the URL exactly as given, upper case included.
    std::string Url(const std::string& game) const {
        return "quendlegamestarter://" + game + "|real|Game.exe|ENC|m01|web|ch1";
    }

    testsupport::TestCa ca_;
};

}  // namespace

TEST_F(SignedGameStart, AnAcceptedSignerStartsTheGameAsItIs) {
    SignedProgram(InstallFolder() + "/Game.exe", "Quendle Test Games");

    auto run = Run(Url("mygame"));

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    // Nothing is fetched, because the installed copy already passes.
    EXPECT_TRUE(run.fetched.empty());
    EXPECT_EQ(StartedPrograms(1).size(), 1u);
}

// A program that fails the test is fetched again with every file, and the new copy is tested
// too: one that fails again is deleted and never started.
TEST_F(SignedGameStart, AnotherSignerGetsEveryFileFetchedAgainAndTested) {
    // a.pak is also listed, so the test can see that every listed file is fetched again, not just
    // the program.
    block_["CheckFiles"] = {"a.pak"};
    struct Case {
        const char* servedSigner;  // "": unsigned
        bool started;
        const char* result;  // of the failed check
    } cases[] = {
        {"Quendle Test Games", true, ""},
        {"", false, "-2146762496"},  // TRUST_E_NOSIGNATURE
        {"Quendle Test Gamez", false, "1"},
    };
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servedSigner);
        // Each turn starts from an installed program signed by a refused name and an old a.pak, so
        // every case goes through a fresh fetch.
        SignedProgram(InstallFolder() + "/Game.exe", "Quendle Test Gamez");
        InstallFile("a.pak", "old a");
        // The server serves the program as Launcher.exe; its signer decides whether the fetched
        // copy passes.
        SignedProgram(server_.root() + "/games/launcher/Launcher.exe", c.servedSigner);
        PublishFile("launcher/a.pak", "new a");

        auto run = Run(Url("mygame"));

        // a.pak is replaced in every case, even when the new program is then refused.
        EXPECT_EQ(testsupport::ReadFile(InstallFolder() + "/a.pak"), "new a");
        if (c.started) {
            EXPECT_EQ(run.steps, Steps(kAllStepsDone));
            EXPECT_TRUE(run.messages.empty());
            EXPECT_EQ(testsupport::ReadFile(InstallFolder() + "/Game.exe"),
                      testsupport::ReadFile(server_.root() + "/games/launcher/Launcher.exe"));
            ++started;
        } else {
            EXPECT_EQ(run.steps, RefusedAfterFetch(c.result));
            EXPECT_EQ(run.messages, std::vector<std::string>{gamestart::MessageText(22)});
            EXPECT_FALSE(testsupport::FileExists(InstallFolder() + "/Game.exe"));
        }
    }
    // Only the accepted case starts the game, so programs[0] is that run's Game.exe.
    auto programs = StartedPrograms(started);
    ASSERT_EQ(programs.size(), started);
    EXPECT_EQ(programs[0]["argv"][0], InstallFolder() + "/Game.exe");
}

// Without pinned roots the signer's chain must reach a trusted root: a certificate anyone can
// make with the expected name is not enough.
TEST_F(SignedGameStart, WithoutRootsASelfMadeCertificateIsRefused) {
    // A certificate made by no CA, carrying an accepted signer name.
    const testsupport::SigningKey selfMade =
        testsupport::SelfSigned(dir_ / "ca", "/O=Quendle/CN=Quendle Test Games");
    struct Case {
        const char* what;
        std::string roots;
        bool started;
    } cases[] = {
        {"no roots", "", false},
        {"the certificate pinned", selfMade.certificate, true},
    };
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty value pins no roots, so the chain has to reach a trusted root, which this
        // certificate doesn't.
        deployment_.codeSigningRoots = c.roots;
        SaveDeployment();
        // The installed copy and the served copy carry the same certificate, so the fetched copy
        // fails in the same way as the first.
        SignedProgram(InstallFolder() + "/Game.exe", selfMade);
        SignedProgram(server_.root() + "/games/launcher/Launcher.exe", selfMade);

        auto run = Run(Url("mygame"));

        if (c.started) {
            EXPECT_EQ(run.steps, Steps(kAllStepsDone));
            EXPECT_TRUE(run.fetched.empty());
            ++started;
        } else {
            EXPECT_EQ(run.steps, RefusedAfterFetch("-2146762487"));  // CERT_E_UNTRUSTEDROOT
            EXPECT_FALSE(testsupport::FileExists(InstallFolder() + "/Game.exe"));
        }
    }
    EXPECT_EQ(StartedPrograms(started).size(), started);
}

TEST_F(SignedGameStart, AFailedFetchAfterTheSignatureTestShowsMessage22) {
    // The unsigned program fails the check. Launcher.exe is never published, so fetching it again
    // gets 404; the run shows the same message 22 and still deletes the program.
    SignedProgram(InstallFolder() + "/Game.exe", "");

    auto run = Run(Url("mygame"));

    EXPECT_EQ(run.steps, Steps({{"INIT"},
                                {"INSTALL"},
                                {"PATCH"},
                                {"POSTPATCH", "A0050001",
                                 "Failed to Game.exe downlaod. (ErrorCode = 404, URL = "
                                 "downloads.quendle.test/games/launcher/Launcher.exe) "}}));
    EXPECT_EQ(run.messages, std::vector<std::string>{gamestart::MessageText(22)});
    EXPECT_FALSE(testsupport::FileExists(InstallFolder() + "/Game.exe"));
}

// Waits for a file to be made in a folder, with inotify: the event itself, not a guess at when.
class FolderWatch {
public:
    // IN_CREATE reports files made in the folder and IN_MOVED_TO reports files renamed into it, so
    // a file written elsewhere and then moved in is seen too.
    explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    // Closing the inotify descriptor also removes its watch.
    ~FolderWatch() { close(fd_); }
    // Copying is deleted because two objects would close the same descriptor.
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // True once `name` appeared; false after `timeoutMs` without it.
    bool WaitFor(const std::string& name, int timeoutMs) {
        // The buffer is aligned for inotify_event so that the casts below land on aligned headers;
        // one read can return several events.
        alignas(inotify_event) char buffer[4096];
        pollfd ready{fd_, POLLIN, 0};
        // poll returns 1 when events are ready, 0 on timeout and -1 on error, and the last two end
        // the loop with false. The timeout restarts after each batch of events, so it limits quiet
        // time, not the whole wait.
        while (poll(&ready, 1, timeoutMs) == 1) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            // Events vary in length: a header followed by len bytes of null-padded name, so each
            // step is sizeof(inotify_event) + len. For example, len 16 means a step of the
            // header's size plus 16.
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // len 0 means the event has no name, so it is skipped.
                if (event->len > 0 && name == event->name)
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int fd_;
};

// Another user who can change the game's folder swaps the checked program for a script of
// theirs between the check and the start. What starts is the program that was checked.
TEST_F(SignedGameStart, AProgramSwappedAfterItsCheckIsNotWhatStarts) {
    SignedProgram(InstallFolder() + "/Game.exe", "Quendle Test Games");
    const std::string pause = dir_ / "pause";
    const std::string marker = dir_ / "the script ran";
    std::filesystem::create_directories(pause);
    // The thread below waits for a file "paused" in this folder and answers with "go". The run is
    // expected to hold there, between the check and the start, until it gets that answer.
    environment_["QUENDLE_TEST_PAUSE_BEFORE_GAME_START"] = pause;
    // The watch exists before Run, so the "paused" event can't come before anyone is listening.
    FolderWatch watch(pause);
    bool swapped = false;
    // The thread plays the other user, who can write to the game's folder.
    std::thread attacker([&] {
        // If no pause comes within 60 s the thread gives up, swapped stays false, and the
        // assertion after join fails.
        if (!watch.WaitFor("paused", 60000))
            return;
        const std::string script = InstallFolder() + "/swap";
        testsupport::WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms(0755));
        // rename replaces Game.exe in one step, so the path is never without a file.
        std::filesystem::rename(script, InstallFolder() + "/Game.exe");
        swapped = true;
        testsupport::WriteFile(pause + "/go", "");
    });

    auto run = Run(Url("mygame"));
    // The join comes before swapped is read, since the thread writes it.
    attacker.join();

    ASSERT_TRUE(swapped);
    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_EQ(StartedPrograms(1).size(), 1u);
    // The missing marker shows the script never ran, even though one program was started.
    EXPECT_FALSE(testsupport::FileExists(marker));
}

// A program name that leads through a link in the game's folder to the user's documents: the
// file found there is neither tested, nor deleted, nor replaced.
TEST_F(SignedGameStart, AProgramThroughALinkOutOfTheFolderIsLeftAlone) {
    const std::string documents = dir_ / "documents";
    SignedProgram(documents + "/Game.exe", "");  // unsigned: a failed test would delete it
    const std::string original = testsupport::ReadFile(documents + "/Game.exe");
    std::filesystem::create_directories(InstallFolder());
    // The link is inside the install folder but leads to a folder outside it.
    std::filesystem::create_directory_symlink(documents, InstallFolder() + "/userdocs");
    SignedProgram(server_.root() + "/games/launcher/Launcher.exe", "Quendle Test Games");

    auto run = Run("quendlegamestarter://mygame|real|userdocs\\Game.exe|ENC|m01|web|ch1");

    // The name is refused at PATCH, before any check, fetch or delete can reach the file behind
    // the link.
    EXPECT_EQ(run.steps,
              Steps({{"INIT"},
                     {"INSTALL"},
                     {"PATCH", "A0050001",
                      "Refused file name outside its folder. (Name = userdocs\\Game.exe)"}}));
    EXPECT_EQ(testsupport::ReadFile(documents + "/Game.exe"), original);
    EXPECT_TRUE(run.fetched.empty());
    EXPECT_TRUE(StartedPrograms(0).empty());
}

// Runs for "tarrowen" that use a copy of the starter; loadingWindow_ is where the tests expect the
// loading window, beside that copy.
class LoadingWindow : public SignedGameStart {
protected:
    LoadingWindow() {
        game_ = "tarrowen";
        serviceGames_ = {"tarrowen"};
        starter_ = StarterCopy();
        loadingWindow_ = dir_ / "starter/ZPLoading.exe";
    }

    // Keeps the started programs whose first argument is the loading window's path.
    std::vector<json> LoadingWindowsAmong(const std::vector<json>& programs) const {
        std::vector<json> windows;
        for (const json& program : programs) {
            if (program["argv"][0] == loadingWindow_)
                windows.push_back(program);
        }
        return windows;
    }

    std::string starter_;
    std::string loadingWindow_;
};

TEST_F(LoadingWindow, StartsBeforeEachDownloadAndIsFetchedOnce) {
    // Every game file missing, and the fetched program fails the signature test: two downloads.
    SignedProgram(server_.root() + "/live/ZPLoading.ex_", "Brisvale Games Corp.");
    SignedProgram(server_.root() + "/games/launcher/Launcher.exe", "Quendle Test Gamez");

    // Mixed case in the URL still picks the "tarrowen" configuration, and the window is given the
    // name in lower case.
    auto run = Run(Url("TarrOwen"), starter_);

    EXPECT_EQ(run.steps, RefusedAfterFetch("1"));
    auto programs = StartedPrograms(2);
    auto windows = LoadingWindowsAmong(programs);
    // One window before each of the two downloads: the missing game files, then the program
    // fetched again.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["argv"], json({loadingWindow_, "-env=QuendleGameStarter,", "tarrowen,",
                                        "Launcher.exe,", "15"}));
    // Two programs, and both are loading windows, so the game itself never started.
    EXPECT_EQ(programs.size(), 2u);
    // One download for the first window (a size query and the transfer), none for the second.
    EXPECT_EQ(std::count(run.fetched.begin(), run.fetched.end(), "/live/ZPLoading.ex_"), 2);
}

TEST_F(LoadingWindow, WithAnotherSignerIsNeitherStartedNorReplaced) {
    // The installed copy's signer name differs from the served one only by the final period.
    SignedProgram(loadingWindow_, "Brisvale Games Corp");
    const std::string before = testsupport::ReadFile(loadingWindow_);
    SignedProgram(server_.root() + "/live/ZPLoading.ex_", "Brisvale Games Corp.");
    SignedProgram(server_.root() + "/games/launcher/Launcher.exe", "Quendle Test Games");

    auto run = Run(Url("tarrowen"), starter_);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(LoadingWindowsAmong(StartedPrograms(1)).empty());
    EXPECT_EQ(testsupport::ReadFile(loadingWindow_), before);
    // With no request for the served copy, the installed one was never even downloaded over.
    EXPECT_TRUE(server_.RequestsTo("/live/ZPLoading.ex_").empty());
}

TEST_F(LoadingWindow, IsNotShownWhenNothingIsDownloaded) {
    SignedProgram(loadingWindow_, "Brisvale Games Corp.");
    SignedProgram(InstallFolder() + "/Game.exe", "Quendle Test Games");

    auto run = Run(Url("tarrowen"), starter_);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    // Nothing is downloaded, so the only program started is the game.
    EXPECT_EQ(programs[0]["argv"][0], InstallFolder() + "/Game.exe");
}
