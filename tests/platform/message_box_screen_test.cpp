// The starter's message on a real (virtual) screen: the window, its title and a screenshot kept
// in the build folder for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/message_box.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/starter_sandbox.h"

using testsupport::BackgroundProcess;
using testsupport::ProcessOptions;
using testsupport::RunProcess;

namespace {

testsupport::ProcessResult Command(const std::vector<std::string>& argv,
                                   const std::string& display) {
    ProcessOptions options;
    options.environment["DISPLAY"] = display;
    options.timeout = std::chrono::seconds(30);
    return RunProcess("/usr/bin/env", argv, options);
}

}  // namespace

TEST(MessageBoxScreenTest, ConfigurationFailureShowsMessage19InADialog) {
    auto korean = RunProcess("/usr/bin/env", {"fc-list", ":lang=ko", "family"});
    ASSERT_NE(korean.out, "") << "no font with Hangul: the text would show as boxes";

    BackgroundProcess xvfb("/usr/bin/Xvfb",
                           {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    const std::string display = ":" + xvfb.ReadLine(std::chrono::seconds(20));
    ASSERT_NE(display, ":");

    testsupport::FixtureServer server;  // serves no configuration: message 19
    testsupport::StarterSandbox sandbox;
    sandbox.WriteDeployment(server.Routed());
    sandbox.environment["DISPLAY"] = display;
    // A session without a UTF-8 locale still gets readable Korean.
    sandbox.environment["LC_ALL"] = "C";
    sandbox.environment["LANG"] = std::nullopt;
    sandbox.environment["NO_AT_BRIDGE"] = "1";
    BackgroundProcess starter(QUENDLE_STARTER_BINARY,
                              {"quendlegamestarter://mygame|real|Game.exe|TOKEN|m01|web|ch1"},
                              sandbox.Options());

    auto found = Command({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                          "^Quendle Game Starter$"},
                         display);
    ASSERT_EQ(found.exitCode, 0) << "no window titled with the caption\n" << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    auto title = Command({"xdotool", "getwindowname", window}, display);
    EXPECT_EQ(title.out, "Quendle Game Starter\n");

    const std::string shot = std::string(QUENDLE_ARTIFACT_DIR) + "/message-19-dialog.png";
    std::filesystem::remove(shot);
    auto taken = Command({"import", "-window", "root", shot}, display);
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_TRUE(testsupport::FileExists(shot));

    // OK closes it and the run ends; nothing of the dialog reached the terminal.
    Command({"xdotool", "windowfocus", "--sync", window, "key", "Return"}, display);
    auto status = starter.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the dialog did not close on Return";
    EXPECT_EQ(*status, 0);
}
