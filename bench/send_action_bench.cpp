// Cost of one SendAction on the caller's thread: building, serialising and queueing a record.
// The worker is stopped first so that posting never competes with the measurement.
#include <benchmark/benchmark.h>

#include "telemetry/quillet.h"

namespace {

void BM_SendAction(benchmark::State& state, const std::string& description) {
    CQuillet client;
    client.RequestStop();
    client.WaitForWorker(std::chrono::seconds(5));
    client.Initialize(0, "real", "mygame", "m01");
    size_t sent = 0;
    for (auto _ : state) {
        client.SendAction("PATCH", 0xA0050001, description);
        if (++sent % 4096 == 0) {
            state.PauseTiming();
            std::lock_guard lock(client.queueMutex);
            client.queue.clear();
            state.ResumeTiming();
        }
    }
}

BENCHMARK_CAPTURE(BM_SendAction, empty_description, std::string());
BENCHMARK_CAPTURE(BM_SendAction, download_failure,
                  std::string("Failed to bin\\Game.exe downlaod. (ErrorCode = 12029, "
                              "URL = download.example.com/games/mygame/launcher/Game.exe) "));

}  // namespace

BENCHMARK_MAIN();
