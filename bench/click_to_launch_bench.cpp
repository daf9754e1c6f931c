// Click to launch: the real starter starting an installed game against the fixture server (CDN
// and collector), from the moment the starter is started to the moment the game starts, over a
// link of 0, 50 and 150 ms round trip (a delaying TCP proxy on loopback). Also the starter's
// whole lifetime, and the connections the server saw.
//
//     click_to_launch_bench [runs, default 7] [starter program, default the one built here]
//
// Naming another starter (for example one built from an earlier commit) measures it the same way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delay_proxy.h"
#include "installed_game.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::FixtureServer;
using testsupport::TempDir;

const char kCdnHost[] = "cdn.quendle.test";
const char kTelemetryHost[] = "telemetry.quendle.test";
const char kCollectorPath[] = "/api/v1/prod/json";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct RunFigures {
    double clickToLaunchMs = -1;  // -1: the game did not start
    double lifetimeMs = 0;
    size_t records = 0;
    size_t cdnConnections = 0;
    size_t collectorConnections = 0;
};

struct Summary {
    double median, low, high;
};

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The deployment of the runs: the CDN and the collector reached through the proxy.
void WriteDeployment(const FixtureServer& server, const TempDir& dir, int proxyPort) {
    platform::Deployment deployment;
    deployment.cdnHost = kCdnHost;
    deployment.telemetryHost = kTelemetryHost;
    deployment = server.Routed(deployment);
    const std::string proxy = ":443:127.0.0.1:" + std::to_string(proxyPort);
    deployment.connectTo = {kCdnHost + proxy, kTelemetryHost + proxy};
    deployment.registryDir = dir / "registry";
    FixtureServer::WriteDeployment(dir / "deployment.json", deployment);
}

// The moment the game wrote, waiting a little for a game that is still starting when its
// starter has already ended.
Clock::time_point ReadGameStart(const std::string& path) {
    long long ns = -1;
    for (int wait = 0; ns < 0 && wait < 500; ++wait) {
        if (FILE* in = std::fopen(path.c_str(), "r")) {
            if (std::fscanf(in, "%lld", &ns) != 1)
                ns = -1;
            std::fclose(in);
        }
        if (ns < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ns < 0 ? Clock::time_point::min() : Clock::time_point(std::chrono::nanoseconds(ns));
}

size_t ConnectionCount(const std::vector<testsupport::RecordedRequest>& requests) {
    std::set<int> numbers;
    for (const auto& r : requests)
        numbers.insert(r.connection);
    return numbers.size();
}

RunFigures RunOnce(const std::string& starter, FixtureServer& server, const TempDir& dir) {
    const std::string startedFile = dir / "game-started";
    std::filesystem::remove(startedFile);
    server.ClearRequests();

    testsupport::ProcessOptions options = bench::StarterRunOptions(dir);
    options.environment["CLICK_BENCH_GAME_STARTED"] = startedFile;

    const auto started = Clock::now();
    auto result = testsupport::RunProcess(starter, {bench::kGameLaunchUrl}, options);
    RunFigures figures;
    figures.lifetimeMs = Ms(Clock::now() - started);
    if (result.exitCode != 0)
        std::fprintf(stderr, "run failed: %s\n", result.err.c_str());
    const Clock::time_point gameStarted = ReadGameStart(startedFile);
    if (gameStarted != Clock::time_point::min())
        figures.clickToLaunchMs = Ms(gameStarted - started);

    std::vector<testsupport::RecordedRequest> cdn;
    for (auto& request : server.Requests()) {
        if (request.path.rfind("/live/", 0) == 0)
            cdn.push_back(std::move(request));
    }
    const auto posts = server.RequestsTo(kCollectorPath);
    figures.records = posts.size();
    figures.cdnConnections = ConnectionCount(cdn);
    figures.collectorConnections = ConnectionCount(posts);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string starter = argc > 2 ? argv[2] : QUENDLE_STARTER_BINARY;

    FixtureServer server;
    TempDir dir;
    bench::InstallGame(server, dir, CLICK_BENCH_STAND_IN_GAME);

    std::printf("starter: %s, %d runs per round trip\n", starter.c_str(), runs);
    for (int roundTripMs : {0, 50, 150}) {
        bench::DelayProxy proxy(server.httpsPort(), std::chrono::milliseconds(roundTripMs));
        WriteDeployment(server, dir, proxy.port());
        std::vector<double> clicks, lifetimes;
        for (int i = 0; i < runs; ++i) {
            const RunFigures f = RunOnce(starter, server, dir);
            std::printf(
                "rtt %3d ms run %d: click to launch %.0f ms, lifetime %.0f ms, "
                "records %zu, connections: CDN %zu, collector %zu\n",
                roundTripMs, i + 1, f.clickToLaunchMs, f.lifetimeMs, f.records, f.cdnConnections,
                f.collectorConnections);
            std::fflush(stdout);
            if (f.clickToLaunchMs >= 0)
                clicks.push_back(f.clickToLaunchMs);
            lifetimes.push_back(f.lifetimeMs);
        }
        if (clicks.empty()) {
            std::printf("rtt %3d ms: the game never started\n", roundTripMs);
            continue;
        }
        const Summary click = Summarise(clicks);
        const Summary life = Summarise(lifetimes);
        std::printf(
            "rtt %3d ms: click to launch median %.0f ms (%.0f-%.0f), lifetime median "
            "%.0f ms (%.0f-%.0f)\n",
            roundTripMs, click.median, click.low, click.high, life.median, life.low, life.high);
    }
    return 0;
}
