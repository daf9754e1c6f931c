// One DownloadFile or CheckCodeSignature of the Windows program's own code, timed inside the
// process, for the download and code-signature benchmarks of the Linux build: they run it under
// Wine beside the Linux program, where a Windows process could not start and wait for nginx,
// curl or openssl itself. Prints one line:
//
//     elapsed SECONDS cpu SECONDS peak BYTES result NUMBER
//
// elapsed and cpu cover the call alone (not Wine's start-up), peak is the process's peak
// working set, result the call's return value.
//
//     windows_bench_helper download DEPLOYMENT HOST_PATH PATH_SUFFIX LOCAL_PATH
//     windows_bench_helper signature DEPLOYMENT PROGRAM SIGNER
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "integrity/code_signature.h"
#include "net/http.h"
#include "platform/deployment.h"
#include "support/temp_dir.h"

namespace {

double ProcessorSeconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

unsigned long long PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
}

bool InstallDeploymentFile(const std::string& file) {
    platform::Deployment deployment;
    const std::string folder = testsupport::PathUtf8(testsupport::Utf8Path(file).parent_path());
    if (auto error =
            platform::ParseDeployment(testsupport::ReadFile(file), file, folder, deployment)) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return false;
    }
    platform::InstallDeployment(deployment);
    return true;
}

int Report(const std::function<uint32_t()>& call) {
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t result = call();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("elapsed %.6f cpu %.6f peak %llu result %u\n", elapsed,
                ProcessorSeconds() - processorStart, PeakWorkingSet(), result);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "download" && argc == 6 && InstallDeploymentFile(argv[2])) {
        const std::string host = argv[3], suffix = argv[4], local = argv[5];
        return Report(
            [&] { return static_cast<uint32_t>(DownloadFile(0, host, suffix, local, 0)); });
    }
    if (command == "signature" && argc == 5 && InstallDeploymentFile(argv[2])) {
        const std::string program = argv[3], signer = argv[4];
        return Report([&] { return CheckCodeSignature(program, signer); });
    }
    std::fprintf(stderr,
                 "usage: windows_bench_helper download DEPLOYMENT HOST_PATH PATH_SUFFIX "
                 "LOCAL_PATH\n"
                 "       windows_bench_helper signature DEPLOYMENT PROGRAM SIGNER\n");
    return 2;
}
