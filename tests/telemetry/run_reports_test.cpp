// The real program's reports at the start and end of a run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixture_server.h"
#include "support/starter_sandbox.h"

using testsupport::FixtureServer;
using testsupport::StarterSandbox;

namespace {

const std::string kCollectorPath = "/api/v1/prod/json";

testsupport::ProcessResult RunStarter(const FixtureServer& server, const StarterSandbox& sandbox,
                                      const std::string& launchUrl) {
    sandbox.WriteDeployment(server.Routed());
    return sandbox.Run({launchUrl});
}

}  // namespace

TEST(RunReportsTest, GameStartReportsStartThenSelfUpdateWithOneKey) {
    FixtureServer server;
    StarterSandbox sandbox;
    auto result =
        RunStarter(server, sandbox, "quendlegamestarter://MyGame|stage|Game.exe|CRED|m77|web|ch");
    EXPECT_FALSE(result.timedOut);
    auto posts = server.RequestsTo(kCollectorPath);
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
    std::string key = first["data"]["sequence_key"];
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(second["data"]["sequence_key"], key);
}

TEST(RunReportsTest, RunsWithoutGameStartReportNothing) {
    FixtureServer server;
    StarterSandbox sandbox;
    for (const char* url :
         {"mygame|real|Game.exe|CRED", "quendlegamestarter://mygame|real|Game.exe",
          "quendlegamestarter://pcspec2|real|x|CRED"}) {
        auto result = RunStarter(server, sandbox, url);
        EXPECT_FALSE(result.timedOut) << url;
    }
    auto posts = server.RequestsTo(kCollectorPath);
    // pcspec2 goes to the game start, which reports its own steps but never START/SELFUPDATE.
    for (const auto& post : posts) {
        auto action = nlohmann::json::parse(post.body)["data"]["action_code"];
        EXPECT_NE(action, "START");
        EXPECT_NE(action, "SELFUPDATE");
    }
}
