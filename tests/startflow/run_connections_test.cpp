// The connections of a real game start, as the fixture server sees them, and when the run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "startflow/game_start_fixture.h"

using gamestart::Step;
using gamestart::Steps;
using testsupport::Behaviour;
using testsupport::RecordedRequest;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUrl = "quendlegamestarter://mygame|real|Game.exe|ENC|m01|web|ch1";
constexpr const char* kCollectorPath = "/api/v1/prod/json";
const std::vector<std::string> kCdnPaths = {"/live/QuendleGameStarter_v2.version",
                                            "/live/config/gamestarter.json",
                                            "/live/config/mygame.gamestarter.json"};
const std::vector<Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                         {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

class RunConnections : public gamestart::GameStartTest {
protected:
    RunConnections() {
        RegisterInstallPath(InstallFolder());
        InstallProgram("Game.exe");
        server_.PutFile("live/QuendleGameStarter_v2.version", "1.1.11.0");
        // The version is asked only where an update could be installed, under roots for code
        // signing; which roots they are matters not here.
        deployment_.codeSigningRoots = deployment_.caFile;
        SaveDeployment();
    }

    // The requests of the run to the CDN, in order, and those to the collector.
    void Collect() {
        cdn_.clear();
        for (RecordedRequest& r : server_.Requests()) {
            if (r.path.rfind("/live/", 0) == 0)
                cdn_.push_back(std::move(r));
        }
        collector_ = server_.RequestsTo(kCollectorPath);
    }

    static std::set<int> ConnectionsOf(const std::vector<RecordedRequest>& requests) {
        std::set<int> numbers;
        for (const RecordedRequest& r : requests)
            numbers.insert(r.connection);
        return numbers;
    }

    // Runs the game start; the whole lifetime of the starter's process.
    Clock::duration TimedRun() {
        const auto started = Clock::now();
        run_ = Run(kUrl);
        return Clock::now() - started;
    }

    std::vector<RecordedRequest> cdn_;
    std::vector<RecordedRequest> collector_;
    gamestart::StarterRun run_;
};

}  // namespace

// The version text and both configuration documents come on one connection; every record on
// one connection of the telemetry worker's own.
TEST_F(RunConnections, CdnExchangesShareOneConnectionAndTelemetryAnother) {
    TimedRun();
    EXPECT_EQ(run_.steps, Steps(kAllStepsDone));
    Collect();
    std::vector<std::string> paths;
    for (const RecordedRequest& r : cdn_)
        paths.push_back(r.path);
    EXPECT_EQ(paths, kCdnPaths);
    ASSERT_EQ(collector_.size(), 8u);
    const std::set<int> cdnConnections = ConnectionsOf(cdn_);
    const std::set<int> collectorConnections = ConnectionsOf(collector_);
    EXPECT_EQ(cdnConnections.size(), 1u);
    EXPECT_EQ(collectorConnections.size(), 1u);
    EXPECT_NE(*cdnConnections.begin(), *collectorConnections.begin());
}

// A CDN and a collector that close every connection after answering: the run goes exactly as
// it would, each exchange on a new connection that resumes the TLS session.
TEST_F(RunConnections, ServerClosingBetweenRequestsChangesNothing) {
    Behaviour closing;
    closing.closeAfterAnswer = true;
    for (const std::string& path : kCdnPaths)
        server_.SetBehaviour(path, closing);
    server_.SetBehaviour(kCollectorPath, closing);

    TimedRun();

    EXPECT_EQ(run_.process.exitCode, 0);
    EXPECT_EQ(run_.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(run_.messages.empty());
    EXPECT_EQ(StartedPrograms(1).size(), 1u);
    Collect();
    ASSERT_EQ(cdn_.size(), 3u);
    EXPECT_EQ(ConnectionsOf(cdn_).size(), 3u);
    EXPECT_EQ(ConnectionsOf(collector_).size(), collector_.size());
    EXPECT_TRUE(cdn_[1].tlsResumed);
    EXPECT_TRUE(cdn_[2].tlsResumed);
    EXPECT_TRUE(collector_.back().tlsResumed);
}

// The end of the run waits for the records still queued, not for their whole grace: with each
// post taking 200 ms, most of the eight records are still queued when the command returns, and
// the grace for them would be many seconds.
TEST_F(RunConnections, RunEndsOnceItsRecordsAreSent) {
    Behaviour slowish;
    slowish.delayMs = 200;
    server_.SetBehaviour(kCollectorPath, slowish);

    const auto lifetime = TimedRun();

    EXPECT_EQ(run_.steps, Steps(kAllStepsDone));
    EXPECT_LT(lifetime, 8s);
}

// A collector that keeps every post going: its answer's body comes one byte every 200 ms, so
// no phase's 1 s limit ends the post, which lasts almost a minute. The run still ends, after
// 2000 ms for each of the three records queued at its end and the 10 s wait for the stopped
// worker, as it always has.
TEST_F(RunConnections, CollectorHoldingEveryPostHoldsTheRunForTheGraceOnly) {
    Behaviour holding;
    holding.body = std::string(300, 'x');
    holding.trickleBytes = 1;
    holding.trickleEveryMs = 200;
    holding.trickleAfterHeaders = true;
    server_.SetBehaviour(kCollectorPath, holding);
    serviceGames_ = nlohmann::json::array({"othergame"});  // INIT fails: three records

    const auto lifetime = TimedRun();

    EXPECT_FALSE(run_.process.timedOut);
    EXPECT_EQ(server_.RequestsTo(kCollectorPath).size(), 1u);
    EXPECT_GE(lifetime, 6s + 10s);
    EXPECT_LT(lifetime, 6s + 10s + 15s);
}
