#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/deployment.h"
#include "platform/instance_lock.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

using testsupport::ProcessOptions;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Runs the starter with its lock folder and deployment inside `dir`, nothing reachable.
testsupport::ProcessResult RunStarter(const TempDir& dir, const std::vector<std::string>& args) {
    testsupport::WriteFile(dir / "deployment.json",
                           R"({"cdnHost": "cdn.invalid", "telemetryHost": "telemetry.invalid"})");
    ProcessOptions options;
    options.environment["XDG_RUNTIME_DIR"] = dir.path();
    options.environment["QUENDLE_STARTER_DEPLOYMENT"] = dir / "deployment.json";
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    return RunProcess(QUENDLE_STARTER_BINARY, args, options);
}

}  // namespace

TEST(StartupTest, ModeChoosesTheConfigurationBase) {
    platform::Deployment deployment;
    deployment.cdnHost = "cdn.example";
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

TEST(StartupTest, NoArgumentExitsAtOnceWithoutLock) {
    TempDir dir;
    auto result = RunStarter(dir, {});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_FALSE(testsupport::FileExists(dir / "__ZP_STARTER__.lock"));
}

TEST(StartupTest, SecondInstanceExitsSilently) {
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    platform::InstanceLock held;
    ASSERT_EQ(held.Acquire("__ZP_STARTER__"), platform::InstanceLock::Outcome::kAcquired);
    unsetenv("XDG_RUNTIME_DIR");
    auto result = RunStarter(dir, {"quendlegamestarter://mygame|real|Game.exe|CRED"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err, "");
}

TEST(StartupTest, LaunchWithoutSchemeEndsTheRunAndFreesTheLock) {
    TempDir dir;
    auto result = RunStarter(dir, {"mygame|real|Game.exe|CRED"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out + result.err, "");
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    platform::InstanceLock after;
    EXPECT_EQ(after.Acquire("__ZP_STARTER__"), platform::InstanceLock::Outcome::kAcquired);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(StartupTest, HostileCommandLinesEndCleanly) {
    TempDir dir;
    std::string binary;
    for (int i = 1; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    const std::vector<std::vector<std::string>> cases = {
        {""},
        {"quendlegamestarter://" + std::string(100000, 'a'), std::string(100000, '|')},
        {"quendlegamestarter://" + binary},
        {"quendlegamestarter://pcspec|real|x|C", "\"", "\\"},
    };
    for (const auto& args : cases) {
        auto result = RunStarter(dir, args);
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.err;
    }
}
