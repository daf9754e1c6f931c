/*
 * Finds the running program's path and folder through /proc and searches PATH for executables. It
 * also gives Windows-like sleep and tick-count calls on POSIX.
 */
#include "platform/process.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform {

std::string ModuleFilePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and truncates silently, so a result that fills the buffer may be
    // cut short and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return "";
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ModuleFolder() {
    std::string path = ModuleFilePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    // A program directly under the root, such as /prog, gives "/" rather than an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return "";
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty entries, as in "a::b" or with a trailing colon, are skipped rather than taken as
        // the current folder.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty())
            continue;
        std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

void Sleep(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // When interrupted, nanosleep writes the time still left into ts, so each retry sleeps only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint32_t GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Cutting to 32 bits wraps the count after about 49.7 days.
    return static_cast<uint32_t>(ms);
}

}  // namespace platform
