/*
 * Checks the starter's startup. ChooseConfigurationBase turns the launch mode into testMode and a
 * CDN base under the installed deployment's host. The other tests run the whole program in a
 * StarterSandbox and check its exit code and its one-line message. They also check the
 * single-instance lock "__ZP_STARTER__" in the sandbox's runtime folder. RunStarter first writes a
 * deployment whose hosts end in .invalid, a reserved domain that never resolves, so no run reaches
 * the network.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/deployment.h"
#include "platform/instance_lock.h"
#include "support/starter_sandbox.h"

using testsupport::StarterSandbox;

namespace {

// Runs the starter in its sandbox with nothing reachable.
testsupport::ProcessResult RunStarter(const StarterSandbox& sandbox,
                                      const std::vector<std::string>& args) {
    // The deployment is written before every run, so each process reads the same unreachable
    // hosts.
    sandbox.WriteDeploymentText(
        R"({"cdnHost": "cdn.invalid", "telemetryHost": "telemetry.invalid"})");
    return sandbox.Run(args);
}

}  // namespace

// "Real", "LIVE" and even "unreal" pick the live base, while "re al" and every other mode pick the
// test base. So the choice is not case-sensitive and not a whole-word comparison. For host
// "cdn.example", live gives "cdn.example/live/".
TEST(StartupTest, ModeChoosesTheConfigurationBase) {
    platform::Deployment deployment;
    deployment.cdnHost = "cdn.example";
    // The installed deployment is process-wide, so it is reset to an empty one at the end to keep
    // other tests from seeing this host.
    platform::InstallDeployment(deployment);
    struct Case {
        const char* mode;
        int testMode;
        const char* cdnBase;
    } cases[] = {
        {"real", 0, "cdn.example/live/"},  {"Real", 0, "cdn.example/live/"},
        {"LIVE", 0, "cdn.example/live/"},  {"unreal", 0, "cdn.example/live/"},
        {"stage", 1, "cdn.example/test/"}, {"qa", 1, "cdn.example/test/"},
        {"test", 1, "cdn.example/test/"},  {"re al", 1, "cdn.example/test/"},
    };
    for (const auto& c : cases) {
        CQuendleGameStarterApp app;
        app.mode = c.mode;
        app.ChooseConfigurationBase();
        EXPECT_EQ(app.testMode, c.testMode) << c.mode;
        EXPECT_EQ(app.cdnBase, c.cdnBase) << c.mode;
    }
    platform::InstallDeployment({});
}

// With no argument the program fails with exit code 1 before locking, so no lock file is left in
// the runtime folder.
TEST(StartupTest, NoArgumentExitsAtOnceWithoutLock) {
    StarterSandbox sandbox;
    auto result = RunStarter(sandbox, {});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err,
              "quendlegamestarter: no launch address: a web page starts this program through a "
              "quendlegamestarter:// link\n");
    EXPECT_FALSE(testsupport::FileExists(sandbox.RuntimeFolder() + "/__ZP_STARTER__.lock"));
}

TEST(StartupTest, SecondInstanceSaysWhyItEnds) {
    StarterSandbox sandbox;
    // Pointing XDG_RUNTIME_DIR at the sandbox's runtime folder lets this process hold the same
    // lock the starter will try. It is unset right after so later tests don't inherit it.
    setenv("XDG_RUNTIME_DIR", sandbox.RuntimeFolder().c_str(), 1);
    platform::InstanceLock held;
    ASSERT_EQ(held.Acquire("__ZP_STARTER__"), platform::InstanceLock::Outcome::kAcquired);
    unsetenv("XDG_RUNTIME_DIR");
    auto result = RunStarter(sandbox, {"quendlegamestarter://mygame|real|Game.exe|CRED"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err, "quendlegamestarter: another starter is running\n");
}

// A text without the scheme is refused with code 1. Acquiring the lock afterwards from this
// process shows the failed run released it.
TEST(StartupTest, LaunchWithoutSchemeEndsTheRunAndFreesTheLock) {
    StarterSandbox sandbox;
    auto result = RunStarter(sandbox, {"mygame|real|Game.exe|CRED"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err,
              "quendlegamestarter: the launch address is not one this program takes\n");
    setenv("XDG_RUNTIME_DIR", sandbox.RuntimeFolder().c_str(), 1);
    platform::InstanceLock after;
    EXPECT_EQ(after.Acquire("__ZP_STARTER__"), platform::InstanceLock::Outcome::kAcquired);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(StartupTest, HostileCommandLinesEndCleanly) {
    StarterSandbox sandbox;
    std::string binary;
    // Bytes 1 to 255 only: a command-line argument is a C string and cannot carry NUL.
    for (int i = 1; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    const std::vector<std::vector<std::string>> cases = {
        {""},
        {"quendlegamestarter://" + std::string(100000, 'a'), std::string(100000, '|')},
        {"quendlegamestarter://" + binary},
        {"quendlegamestarter://pcspec|real|x|C", "\"", "\\"},
    };
    // Each case must end before the sandbox's time limit with exit code 0 or 1. The error output
    // is printed on failure.
    for (const auto& args : cases) {
        auto result = RunStarter(sandbox, args);
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.err;
    }
}
