// The download progress window on a real (virtual) screen. A small wrapper on PATH stands in
// front of zenity: it copies what the starter feeds the window into a log, so that the test can
// read the percentages the window was given, and leaves a marker once the window has ended, which
// the game looks for when it starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "startflow/game_start_fixture.h"
#include "support/process_runner.h"

using gamestart::Steps;
using testsupport::BackgroundProcess;
using testsupport::RunProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|Game.exe|ENC|m01|web|ch1";
// WindowProcess matches this title exactly (anchored with ^ and $), and the first test expects it
// as the --title argument in the arguments log, so it has to equal the title the starter gives
// zenity.
constexpr const char* kCaption = "Quendle Game Starter";
// The six steps of a start that gets all the way through, each with no error code and no text.
const std::vector<gamestart::Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                                    {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

// SetUp starts a virtual X server and puts a zenity wrapper in front on PATH. It fills
// environment_ with the display and the log paths that the wrapper and the fake game read. The
// helpers below then read back what the window was given and whether it is still on the screen.
class ProgressWindow : public gamestart::GameStartTest {
protected:
    void SetUp() override {
        // If any of the three tools is missing, the test is skipped rather than failed; a
        // GTEST_SKIP in SetUp also skips the test body.
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/zenity", "/usr/bin/xdotool"}) {
            if (!fs::exists(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        // With -displayfd 1, Xvfb picks a free display number itself and writes it to its stdout,
        // so tests run side by side don't fight over one fixed display.
        xvfb_.emplace("/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                "800x600x24", "-nolisten", "tcp"});
        // Reads that number, waiting at most 20 s; an empty line leaves just ":", which the
        // assertion below rejects.
        display_ = ":" + xvfb_->ReadLine(20s);
        ASSERT_NE(display_, ":");

        // The wrapper hands zenity its input through tee, passes the starter's SIGTERM on, and
        // marks the window's end before it ends itself, which the starter waits for.
        const std::string wrapperFolder = dir_ / "bin";
        fs::create_directories(wrapperFolder);
        // zenity runs in the background so that the shell can trap TERM and pass it on. The second
        // wait is needed because a trapped signal cuts the first wait short before zenity has
        // exited. Only after zenity is really gone is the .closed marker made.
        testsupport::WriteFile(wrapperFolder + "/zenity",
                               "#!/bin/bash\n"
                               "printf '%s\\n' \"$@\" >> \"$QUENDLE_PROGRESS_LOG.arguments\"\n"
                               "/usr/bin/zenity \"$@\" < <(tee -a \"$QUENDLE_PROGRESS_LOG\") &\n"
                               "window=$!\n"
                               "trap 'kill -TERM $window 2>/dev/null' TERM\n"
                               "wait $window\n"
                               "wait $window\n"
                               ": > \"$QUENDLE_PROGRESS_LOG.closed\"\n");
        // owner_all gives the owner read, write and execute, which is enough for the starter,
        // running as the same user, to run the script.
        fs::permissions(wrapperFolder + "/zenity", fs::perms::owner_all);
        // Putting the wrapper's folder first makes a bare "zenity" resolve to the wrapper, not to
        // /usr/bin/zenity.
        environment_["PATH"] = wrapperFolder + ":" + std::getenv("PATH");
        environment_["DISPLAY"] = display_;
        // NO_AT_BRIDGE=1 keeps GTK from looking for the accessibility bus, which a bare Xvfb
        // session doesn't have.
        environment_["NO_AT_BRIDGE"] = "1";
        environment_["QUENDLE_PROGRESS_LOG"] = ProgressLog();
        // The fake game records whether this file exists when it starts (read back as
        // markerPresent). That tells the test whether the window had fully ended first.
        environment_["QUENDLE_FAKE_GAME_MARKER"] = ProgressLog() + ".closed";

        RegisterInstallPath(InstallFolder());
        PublishProgram("launcher/Launcher.exe");
    }

    std::string ProgressLog() const { return dir_ / "progress.log"; }
    // The arguments of every zenity the starter ran, one a line.
    std::string ZenityArguments() const { return ProgressLog() + ".arguments"; }

    // The process owning the window titled with the caption; "" when none is on the screen.
    std::string WindowProcess() const {
        testsupport::ProcessOptions options;
        options.environment["DISPLAY"] = display_;
        auto found = RunProcess("/usr/bin/xdotool",
                                {"search", "--onlyvisible", "--name",
                                 std::string("^") + kCaption + "$", "getwindowpid", "%1"},
                                options);
        // getwindowpid %1 prints the pid of the first window found, followed by a newline, which
        // substr drops; a search with no match exits non-zero and gives "".
        return found.exitCode == 0 ? found.out.substr(0, found.out.find('\n')) : "";
    }
    bool WindowShown() const { return !WindowProcess().empty(); }

    // The percentages the window was given, in order.
    std::vector<int> Percentages() const {
        std::vector<int> values;
        std::istringstream lines(testsupport::ReadFile(ProgressLog()));
        for (std::string line; std::getline(lines, line);) {
            // Lines starting with '#' are zenity text updates and are skipped; every other
            // non-empty line must be a number, since stoi throws on anything else. For example
            // "#Downloading" is skipped and "42" gives 42.
            if (!line.empty() && line[0] != '#')
                values.push_back(std::stoi(line));
        }
        return values;
    }

    void ServeSlowly() {
        testsupport::Behaviour slow;
        // 64 KiB/s for the first 3000 ms keeps the download slow long enough for the starter to
        // show the window; without this the download finishes with no window at all.
        slow.throttleKiBPerSecond = 64;
        slow.throttleForMs = 3000;
        server_.SetBehaviour("/games/launcher/Launcher.exe", slow);
    }

    std::string display_;
    // Optional, so that Xvfb is started only after the tool check has passed.
    std::optional<BackgroundProcess> xvfb_;
};

}  // namespace

TEST_F(ProgressWindow, ShowsASlowDownloadAndIsGoneBeforeTheGameStarts) {
    ServeSlowly();
    PublishConfiguration();
    BackgroundProcess starter(QUENDLE_STARTER_BINARY, {kUrl}, StarterOptions());

    bool seen = false;
    bool screenshotTaken = false;
    std::optional<int> status;
    // Polls every 50 ms until the starter exits; Wait gives nullopt while it is still running, and
    // each turn checks the screen for the window.
    while (!(status = starter.Wait(50ms))) {
        if (!WindowShown())
            continue;
        seen = true;
        // One screenshot of the whole root window is saved as an artifact the first time the
        // window is seen; a failed import leaves screenshotTaken false, so it is tried again on
        // the next turn.
        if (!screenshotTaken) {
            const std::string shot = std::string(QUENDLE_ARTIFACT_DIR) + "/download-progress.png";
            testsupport::ProcessOptions options;
            options.environment["DISPLAY"] = display_;
            screenshotTaken =
                RunProcess("/usr/bin/import", {"-window", "root", shot}, options).exitCode == 0;
        }
    }
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(seen) << "no window titled with the caption during a slow download";
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    // The wrapper makes the marker only after zenity has exited, so finding it at the game's start
    // shows the window ended before the game began.
    EXPECT_EQ(programs[0]["markerPresent"], true) << "the game started before the window ended";
    EXPECT_FALSE(WindowShown());

    const std::vector<int> percentages = Percentages();
    // At least two values are needed for the order checks to mean anything. For example 0, 37, 100
    // passes, while a single 100 fails here.
    ASSERT_GE(percentages.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_LT(percentages.front(), percentages.back());
    const std::string arguments = testsupport::ReadFile(ZenityArguments());
    // The arguments log has each argument on its own line, so the trailing \n checks the whole
    // argument, not just a prefix.
    EXPECT_NE(arguments.find("--title=Quendle Game Starter\n"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("--text=게임 런처 파일을 다운로드 받는 중입니다.\n"),
              std::string::npos)
        << arguments;
}

TEST_F(ProgressWindow, AFastDownloadShowsNoWindow) {
    auto run = Run(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_EQ(StartedPrograms(1).size(), 1u);
    // Without ServeSlowly the download is fast, and the wrapper never runs, so its arguments file
    // is never made.
    EXPECT_FALSE(testsupport::FileExists(ZenityArguments())) << "zenity was started";
}

TEST_F(ProgressWindow, WithoutADisplayNothingIsShownOrPrinted) {
    ServeSlowly();
    // With no DISPLAY the starter must skip the window even on a slow download, and must not print
    // the window's text to the console instead.
    environment_.erase("DISPLAY");
    auto run = Run(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_FALSE(testsupport::FileExists(ZenityArguments())) << "zenity was started";
    EXPECT_EQ(run.process.out.find("게임"), std::string::npos) << run.process.out;
    EXPECT_EQ(run.process.err, "");
}

TEST_F(ProgressWindow, AKilledWindowLeavesTheDownloadToFinish) {
    ServeSlowly();
    PublishConfiguration();
    BackgroundProcess starter(QUENDLE_STARTER_BINARY, {kUrl}, StarterOptions());

    bool killed = false;
    std::optional<int> status;
    while (!(status = starter.Wait(50ms))) {
        // Once the kill succeeds, the screen isn't searched again, so SIGKILL is sent at most
        // once.
        const std::string window = killed ? "" : WindowProcess();
        if (!window.empty())
            killed = RunProcess("/bin/kill", {"-KILL", window}).exitCode == 0;
    }
    EXPECT_TRUE(killed) << "the window never appeared";
    EXPECT_EQ(*status, 0);
    auto programs = StartedPrograms(1);
    ASSERT_EQ(programs.size(), 1u);
    // Even with its window killed, the download goes on to completion: the installed program must
    // match the fake game byte for byte.
    EXPECT_EQ(testsupport::ReadFile(InstallFolder() + "/Game.exe"),
              testsupport::ReadFile(QUENDLE_FAKE_GAME_BINARY));
}
