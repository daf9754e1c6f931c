// Whole-process cost of a game start that reports every step (START to DONE) to a local
// collector answering at once: wall time and processor time of the starter per run.
//
//     game_start_bench [runs, default 5]
//
// The game is installed with all its files present and the signature test off, so the run makes
// two configuration fetches, starts the game and posts eight records. The wall time includes the
// end of run's grace period of 2000 ms per record still queued when the command returns.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "installed_game.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::FixtureServer;
using testsupport::TempDir;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

struct RunCost {
    double wallSeconds;
    double cpuSeconds;
    long peakKiB;
};

RunCost RunOnce(const TempDir& dir) {
    const testsupport::ProcessOptions options = bench::StarterRunOptions(dir);
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto started = Clock::now();
    auto result = testsupport::RunProcess(QUENDLE_STARTER_BINARY, {bench::kGameLaunchUrl}, options);
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    getrusage(RUSAGE_CHILDREN, &after);
    if (result.exitCode != 0)
        std::fprintf(stderr, "run failed: %s\n", result.err.c_str());
    double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                 Seconds(before.ru_stime);
    return {wall, cpu, after.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    FixtureServer server;
    TempDir dir;
    bench::InstallGame(server, dir, "/bin/true");
    platform::Deployment deployment = server.Routed({}, {"download.quendle.test"});
    deployment.registryDir = dir / "registry";
    FixtureServer::WriteDeployment(dir / "deployment.json", deployment);

    std::vector<RunCost> costs;
    for (int i = 0; i < runs; ++i) {
        server.ClearRequests();
        costs.push_back(RunOnce(dir));
        size_t records = server.RequestsTo("/api/v1/prod/json").size();
        std::printf("run %d: wall %.3f s, processor %.3f s, records posted %zu\n", i + 1,
                    costs.back().wallSeconds, costs.back().cpuSeconds, records);
    }
    auto median = [&](auto field) {
        std::vector<double> values;
        for (const auto& c : costs)
            values.push_back(field(c));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("median of %d runs: wall %.3f s, processor %.3f s; peak resident %ld KiB\n", runs,
                median([](const RunCost& c) { return c.wallSeconds; }),
                median([](const RunCost& c) { return c.cpuSeconds; }), costs.back().peakKiB);
    return 0;
}
