// The client against a real collector on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app.h"
#include "support/fixture_server.h"
#include "telemetry/pinned_client.h"
#include "telemetry/quillet.h"

using namespace std::chrono_literals;
using testsupport::Behaviour;
using testsupport::FixtureServer;

namespace {

const std::string kCollectorPath = "/api/v1/prod/json";

class QuilletTest : public ::testing::Test {
protected:
    void SetUp() override { platform::InstallDeployment(server.Routed()); }
    void TearDown() override { platform::InstallDeployment({}); }
    FixtureServer server;
};

}  // namespace

TEST_F(QuilletTest, PostsTheRecordsExactly) {
    auto client = PinnedClient(1);
    client->SendAction("INIT", 0xA0030002, "Invalid config file. (ErrorCode = 3)");
    client->SendAction("INIT", 0, "");
    client->SendAction("LAUNCH", 5, "x");
    auto posts = server.WaitForRequests(kCollectorPath, 3);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(
        posts[0].body,
        R"j({"data":{"action_code":"INIT","action_result":"A0030002","add_params":{"version":"1.1.11.0"},)j"
        R"j("description":"Invalid config file. (ErrorCode = 3)","sequence_key":"0123456789ABCDEF0123456789ABCDEF"},)j"
        R"j("mid":"m01","mode":"production","product_code":"quendlegamestarter","service_code":"mygame",)j"
        R"j("topic":"production-test-topic"})j");
    EXPECT_EQ(posts[1].body.find("description"), std::string::npos);
    EXPECT_NE(posts[1].body.find(R"("action_result":"00000000")"), std::string::npos);
    EXPECT_NE(posts[2].body.find(R"("action_result":"5")"), std::string::npos);
    for (const auto& post : posts) {
        EXPECT_EQ(post.scheme, "https");
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.Header("User-Agent"), "BVQUILLET_LAUNCHER");
        EXPECT_EQ(post.Header("Content-Type"), "application/json");
    }
}

TEST_F(QuilletTest, NonAsciiValuesArePercentEncodedUtf8) {
    auto client = PinnedClient(0);
    client->SendAction("PATCH", 0xA0050001, "\xED\x99\x8D.exe");
    auto posts = server.WaitForRequests(kCollectorPath, 1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find(R"("description":"%ED%99%8D.exe")"), std::string::npos);
    EXPECT_NE(posts[0].body.find(R"("topic":"launcher-user-topic")"), std::string::npos);
}

TEST_F(QuilletTest, PostsOneAtATimeInOrder) {
    Behaviour slow;
    slow.delayMs = 500;
    server.SetBehaviour(kCollectorPath, slow);
    auto client = PinnedClient(0);
    for (const char* action : {"START", "SELFUPDATE", "INIT"})
        client->SendAction(action, 0, "");
    // The first post is held by the collector; the record being sent still counts as queued and
    // the second has not been started.
    ASSERT_EQ(server.WaitForRequests(kCollectorPath, 1).size(), 1u);
    EXPECT_EQ(client->QueuedCount(), 3u);
    EXPECT_EQ(server.RequestsTo(kCollectorPath).size(), 1u);

    auto posts = server.WaitForRequests(kCollectorPath, 3);
    ASSERT_EQ(posts.size(), 3u);
    const char* expected[] = {"START", "SELFUPDATE", "INIT"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(posts[i].body.find(std::string(R"("action_code":")") + expected[i]),
                  std::string::npos);
    }
}

// A collector that never answers: queueing never waits, each post is dropped at its 1 s limit,
// the end of the run waits for them (at most 2000 ms per queued record), stops the worker, and
// what comes later is dropped.
TEST_F(QuilletTest, StalledCollectorDoesNotHoldTheRun) {
    Behaviour stalled;
    stalled.delayMs = 60000;
    server.SetBehaviour(kCollectorPath, stalled);

    auto client = CQuillet::GetInstance();
    client->Initialize(0, "real", "mygame", "m01");
    for (int i = 0; i < 3; ++i)
        client->SendAction("START", 0, "");
    EXPECT_EQ(client->QueuedCount(), 3u);  // all queued while the first post hangs

    CQuendleGameStarterApp app;
    auto started = std::chrono::steady_clock::now();
    app.EndRun();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6000ms + 10000ms);
    EXPECT_TRUE(client->WaitForWorker(0ms));

    size_t postsSoFar = server.RequestsTo(kCollectorPath).size();
    EXPECT_EQ(postsSoFar, 3u);
    EXPECT_EQ(client->QueuedCount(), 0u);
    client->SendAction("DONE", 0, "");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.RequestsTo(kCollectorPath).size(), postsSoFar);
}
