// The real program's reports at the start and end of a run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixture_server.h"
#include "support/process_runner.h"

using testsupport::FixtureServer;
using testsupport::TempDir;

namespace {

const std::string kCollectorPath = "/api/v1/prod/json";

// Runs the real binary once, with its deployment pointing at the fixture server, its runtime,
// data, cache and temporary folders inside dir, and both display variables cleared, so a run
// leaves nothing outside dir.
testsupport::ProcessResult RunStarter(const FixtureServer& server, const TempDir& dir,
                                      const std::string& launchUrl) {
    FixtureServer::WriteDeployment(dir / "deployment.json", server.Routed());
    testsupport::ProcessOptions options;
    options.environment["QUENDLE_STARTER_DEPLOYMENT"] = dir / "deployment.json";
    options.environment["XDG_RUNTIME_DIR"] = dir.path();
    options.environment["XDG_DATA_HOME"] = dir / "data";
    options.environment["TMPDIR"] = dir.path();
    options.environment["XDG_CACHE_HOME"] = dir / "cache";
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    options.workingDirectory = dir.path();
    return testsupport::RunProcess(QUENDLE_STARTER_BINARY, {launchUrl}, options);
}

}  // namespace

TEST(RunReportsTest, GameStartReportsStartThenSelfUpdateWithOneKey) {
    FixtureServer server;
    TempDir dir;
    // The URL's service MyGame is reported in lowercase as mygame, and its fifth field m77 is
    // reported as the mid.
    auto result =
        RunStarter(server, dir, "quendlegamestarter://MyGame|stage|Game.exe|CRED|m77|web|ch");
    EXPECT_FALSE(result.timedOut);
    auto posts = server.RequestsTo(kCollectorPath);
    // At least two posts are required, and only the first two are checked, whatever the run sends
    // after them.
    ASSERT_GE(posts.size(), 2u);
    auto first = nlohmann::json::parse(posts[0].body);
    auto second = nlohmann::json::parse(posts[1].body);
    EXPECT_EQ(first["data"]["action_code"], "START");
    EXPECT_EQ(second["data"]["action_code"], "SELFUPDATE");
    for (const auto& record : {first, second}) {
        EXPECT_EQ(record["data"]["action_result"], "00000000");
        EXPECT_EQ(record["mid"], "m77");
        EXPECT_EQ(record["service_code"], "mygame");
        EXPECT_EQ(record["topic"], "production-test-topic");
        EXPECT_EQ(record["data"]["add_params"]["version"], "1.1.11.0");
    }
    // Both records of one run must carry the same 32-character sequence key.
    std::string key = first["data"]["sequence_key"];
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(second["data"]["sequence_key"], key);
}

TEST(RunReportsTest, RunsWithoutGameStartReportNothing) {
    FixtureServer server;
    TempDir dir;
    // A URL without the scheme, one with only three fields, and the pcspec2 game. The server is
    // shared, so the posts of all three runs are checked together.
    for (const char* url :
         {"mygame|real|Game.exe|CRED", "quendlegamestarter://mygame|real|Game.exe",
          "quendlegamestarter://pcspec2|real|x|CRED"}) {
        auto result = RunStarter(server, dir, url);
        EXPECT_FALSE(result.timedOut) << url;
    }
    auto posts = server.RequestsTo(kCollectorPath);
    // pcspec2 goes to the game start, which reports its own steps but never START/SELFUPDATE.
    for (const auto& post : posts) {
        // Each body must parse as JSON, since parse throws otherwise and the test fails.
        auto action = nlohmann::json::parse(post.body)["data"]["action_code"];
        EXPECT_NE(action, "START");
        EXPECT_NE(action, "SELFUPDATE");
    }
}
