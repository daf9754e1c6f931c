// The game of the click-to-launch benchmark: writes the moment it started (the monotonic clock,
// in nanoseconds) to the file named by $CLICK_BENCH_GAME_STARTED, and ends.
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("CLICK_BENCH_GAME_STARTED");
    if (path == nullptr)
        return 1;
    FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    return std::fclose(out) == 0 ? 0 : 1;
}
