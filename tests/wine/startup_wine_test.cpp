// Start-up of the Windows program under Wine: its exit statuses, the single-instance mutex, and
// the launch URL read from the command line that Windows hands it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "support/wine_starter.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|Game.exe|CRED|m01|web|ch1";
constexpr const char* kTelemetryPath = "/api/v1/prod/json";
constexpr const char* kVersionPath = "/live/QuendleGameStarter_v2.version";

class WineStartupTest : public ::testing::Test {
protected:
    WineStartupTest() {
        platform::Deployment base;
        base.cdnHost = "cdn.quendle.test";
        base.telemetryHost = "telemetry.quendle.test";
        deployment_ = server_.Routed(base);
        // With roots the self-update asks for the published version; nothing is published.
        deployment_.codeSigningRoots = server_.caFile();
        starter_.WriteDeployment(deployment_);
    }

    // The records of a game start with nothing configured: START, SELFUPDATE, the failed INIT.
    std::vector<json> GameStartRecords() {
        std::vector<json> records;
        for (const auto& post :
             server_.WaitForRequests(kTelemetryPath, 3, std::chrono::seconds(60)))
            records.push_back(json::parse(post.body, nullptr, false));
        return records;
    }

    testsupport::FixtureServer server_;
    platform::Deployment deployment_;
    testsupport::WineStarter starter_;
};

TEST_F(WineStartupTest, ExitStatuses) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> deploymentText;  // nothing: the routed deployment
        int status;
    } cases[] = {
        {"no argument", {}, std::nullopt, 1},
        {"no scheme", {"mygame|real|Game.exe|CRED"}, std::nullopt, 1},
        {"scheme in capitals", {"QUENDLEGAMESTARTER://mygame|real|Game.exe|CRED"}, std::nullopt, 1},
        {"a required field empty",
         {"quendlegamestarter://mygame|real|Game.exe| |m01"},
         std::nullopt,
         1},
        {"deployment file not JSON", {kUrl}, "{\"cdnHost\": ", 2},
        {"deployment file with a number for a host", {kUrl}, "{\"cdnHost\": 5}", 2},
        {"a command ran", {kUrl}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.deploymentText)
            starter_.WriteDeploymentText(*c.deploymentText);
        else
            starter_.WriteDeployment(deployment_);
        server_.ClearRequests();

        const testsupport::ProcessResult result = starter_.Run(c.arguments);

        EXPECT_EQ(result.exitCode, c.status) << result.err;
        if (c.status == 0) {
            EXPECT_EQ(GameStartRecords().size(), 3u);
        } else {
            // Nothing asked, nothing reported.
            EXPECT_TRUE(server_.Requests().empty());
        }
    }
}

TEST_F(WineStartupTest, ASecondStarterEndsAtOnceWhileTheFirstHoldsTheMutex) {
    // The first run holds the mutex while it waits for the version answer.
    testsupport::Behaviour slow;
    slow.delayMs = 60000;
    server_.SetBehaviour(kVersionPath, slow);
    auto first = starter_.prefix().Start(starter_.Program(), {kUrl}, {});
    ASSERT_EQ(server_.WaitForRequests(kVersionPath, 1, std::chrono::seconds(60)).size(), 1u);

    const testsupport::ProcessResult second = starter_.Run({kUrl});

    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(testsupport::StderrLines(second),
              std::vector<std::string>{"quendlegamestarter: another starter is running"});
    // It did not get as far as its own update check, nor report anything.
    EXPECT_EQ(server_.RequestsTo(kVersionPath).size(), 1u);
    EXPECT_TRUE(server_.RequestsTo(kTelemetryPath).empty());

    // The mutex goes with the process that held it.
    first.reset();
    starter_.prefix().Stop();
    server_.ClearBehaviours();
    server_.ClearRequests();
    EXPECT_EQ(starter_.Run({kUrl}).exitCode, 0);
    EXPECT_EQ(GameStartRecords().size(), 3u);
}

// Wine builds the command line from the arguments by the C runtime's rules: an argument with a
// blank or a tab in quotes, a quote inside it after a backslash. The parser removes the quotes
// and keeps the backslashes.
TEST_F(WineStartupTest, TheLaunchUrlIsReadFromTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        const char* command;
        const char* mid;
        const char* base;  // of the configuration asked for
    } cases[] = {
        {{"quendlegamestarter://MyGame|Real|Game.exe|CRED| m01 |web|ch1/"},
         "mygame",
         "m01",
         "live"},
        {{"quendlegamestarter://mygame|qa|Game.exe|CRED|m 01|web"}, "mygame", "m 01", "test"},
        {{"quendlegamestarter://mygame|stage|Game.exe|CRED|m\\01   \t\t x \"y\"|web|ch1"},
         "mygame",
         "m\\01   \t\t x \\y\\",
         "test"},
        {{"quendlegamestarter://mygame|LIVE|Game.exe|CRED|m01", "x|web"},
         "mygame",
         "m01 x",
         "live"},
        {{"quendlegamestarter://mygame%7Creal%7CGame.exe%7CCRED%7Cm01"}, "mygame", "m01", "live"},
        {{"quendlegamestarter://mygame||Game.exe|CRED|m01|web"}, "mygame", "web", "test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        server_.ClearRequests();

        const testsupport::ProcessResult result = starter_.Run(c.arguments);

        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::vector<json> records = GameStartRecords();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0]["service_code"], c.command);
        EXPECT_EQ(records[0]["mid"], c.mid);
        EXPECT_EQ(server_.RequestsTo("/" + std::string(c.base) + "/config/gamestarter.json").size(),
                  1u);
    }
}

// The elevated program's environment is built from what the user writes (HKCU\Environment):
// nothing in it may choose a module for the program to load, a file for its TLS secrets or a
// route for its traffic.
TEST_F(WineStartupTest, TheEnvironmentChoosesNoModuleKeyLogOrProxy) {
    const std::string planted = starter_.HostPath("C:\\planted");
    fs::create_directories(planted);
    fs::copy_file(testsupport::WindowsPlantedModule(), planted + "/provider.dll");
    testsupport::WriteFile(planted + "/openssl.cnf",
                           "openssl_conf = init\n"
                           "[init]\n"
                           "providers = providers\n"
                           "[providers]\n"
                           "planted = planted\n"
                           "[planted]\n"
                           "module = C:\\planted\\provider.dll\n"
                           "activate = 1\n");
    // Nothing listens there: traffic sent that way goes nowhere.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
    testsupport::ProcessOptions options;
    options.environment = {
        {"OPENSSL_CONF", "C:\\planted\\openssl.cnf"},
        {"OPENSSL_MODULES", "C:\\planted"},
        {"SSLKEYLOGFILE", "C:\\planted\\keys.log"},
        {"HTTPS_PROXY", proxy},
        {"https_proxy", proxy},
        {"ALL_PROXY", proxy},
        {"http_proxy", proxy},
    };

    const testsupport::ProcessResult result = starter_.Run({kUrl}, options);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(GameStartRecords().size(), 3u);
    EXPECT_FALSE(fs::exists(planted + "/provider.dll.loaded"));
    EXPECT_FALSE(fs::exists(planted + "/keys.log"));
}

// A deployment file, a trust file or a program folder that others may change would let them
// choose the hosts, the trusted signers or the files beside the program: the program stops
// before it asks anything. Everyone's write access is what Wine can show (it keeps no access
// lists, and writes an entry for everyone through to the file's mode).
TEST_F(WineStartupTest, FilesOthersMayChangeAreRefused) {
    struct Case {
        const char* what;
        std::string hostPath;
        fs::perms mode;
        const char* message;
    } cases[] = {
        {"deployment file", starter_.DeploymentFile(), fs::perms(0666),
         "C:\\QuendleGames\\deployment.json: may be changed by other users"},
        {"trust file", starter_.ProgramFolder() + "/trust/caFile.pem", fs::perms(0666),
         "key \"caFile\": names a file or folder that other users may change"},
        {"program folder", starter_.ProgramFolder(), fs::perms(0777),
         "the program's folder C:\\QuendleGames may be changed by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.ClearRequests();
        const fs::perms before = fs::status(c.hostPath).permissions();
        fs::permissions(c.hostPath, c.mode);

        const testsupport::ProcessResult result = starter_.Run({kUrl});

        fs::permissions(c.hostPath, before);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(server_.Requests().empty());
    }
    // Put back, the same files serve.
    EXPECT_EQ(starter_.Run({kUrl}).exitCode, 0);
}

}  // namespace
