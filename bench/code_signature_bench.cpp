// CheckCodeSignature on a signed 1 GiB PE file against `openssl dgst -sha256` of the same file,
// alternating, with the file in the page cache. The digest is the cost of both. Elapsed time is
// the target; processor time (user + system) is printed too, since it holds steady on a machine
// that others load. With --windows, each round also runs the Windows program's
// CheckCodeSignature under Wine on the same file.
// Usage: code_signature_bench [rounds] [size in MiB]
//                             [--windows build-windows/bench/windows_bench_helper.exe]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "integrity/code_signature.h"
#include "platform/deployment.h"
#include "spread.h"
#include "support/code_signing.h"
#include "support/pe_builder.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "windows_program.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSigner = "Brisvale Games Corp.";

// The signer's chain leads to the deployment's code-signing root, as for a game start.
std::string MakeSignedProgram(const testsupport::TempDir& dir, size_t sizeMiB,
                              platform::Deployment& deployment) {
    testsupport::TestCa ca(dir / "ca", "Bench Root");
    deployment.codeSigningRoots = ca.certificate();
    testsupport::SigningKey signer = ca.Issue(std::string("/CN=") + kSigner);
    testsupport::PeBuildOptions options;
    options.code.assign(sizeMiB << 20, '\x90');
    testsupport::WriteFile(dir / "game.unsigned.exe", testsupport::BuildPeImage(options));
    options.code.clear();
    options.code.shrink_to_fit();
    testsupport::SignPe(signer, dir / "game.unsigned.exe", dir / "game.exe");
    std::remove((dir / "game.unsigned.exe").c_str());
    sync();  // no write-back of the fresh file during the rounds
    return dir / "game.exe";
}

struct Cost {
    double elapsed = 0;
    double processor = 0;
};

double ProcessorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `who`: RUSAGE_SELF for work in this process, RUSAGE_CHILDREN for a program it waits for.
template <typename F>
Cost Measure(int who, F&& run) {
    auto start = Clock::now();
    double processorStart = ProcessorSeconds(who);
    run();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            ProcessorSeconds(who) - processorStart};
}

using bench::Median;

}  // namespace

int main(int argc, char** argv) {
    const std::string windowsHelper = bench::TakeWindowsOption(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const size_t sizeMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    testsupport::TempDir dir;
    std::printf("making a signed PE file of %zu MiB...\n", sizeMiB);
    platform::Deployment deployment;
    const std::string program = MakeSignedProgram(dir, sizeMiB, deployment);
    platform::InstallDeployment(deployment);

    std::vector<double> checkElapsed, dgstElapsed, checkProcessor, dgstProcessor;
    bool failed = false;
    auto runCheck = [&] { failed |= CheckCodeSignature(program, kSigner) != 0; };
    auto runDgst = [&] {
        failed |=
            testsupport::RunProcess("/usr/bin/openssl", {"dgst", "-sha256", program}).exitCode != 0;
    };
    std::vector<double> windowsElapsed, windowsProcessor;
    std::optional<bench::WindowsProgram> windows;
    if (!windowsHelper.empty())
        windows.emplace(windowsHelper);
    auto runWindows = [&] {
        const bench::WindowsRun run =
            windows->Run("signature", deployment, dir / "windows-deployment.json",
                         {bench::WindowsPath(program), kSigner});
        if (run.result != 0) {
            std::fprintf(stderr, "the Windows CheckCodeSignature gave %u\n", run.result);
            failed = true;
        }
        return run;
    };
    runCheck();  // brings the file into the page cache
    runDgst();
    for (int i = 0; i < rounds; ++i) {
        Cost check = Measure(RUSAGE_SELF, runCheck);
        Cost dgst = Measure(RUSAGE_CHILDREN, runDgst);
        checkElapsed.push_back(check.elapsed);
        checkProcessor.push_back(check.processor);
        dgstElapsed.push_back(dgst.elapsed);
        dgstProcessor.push_back(dgst.processor);
        std::printf(
            "round %d: CheckCodeSignature %.3f s (cpu %.3f s), "
            "openssl dgst -sha256 %.3f s (cpu %.3f s)\n",
            i + 1, check.elapsed, check.processor, dgst.elapsed, dgst.processor);
        if (windows) {
            const bench::WindowsRun run = runWindows();
            windowsElapsed.push_back(run.elapsed);
            windowsProcessor.push_back(run.cpu);
            std::printf(
                "round %d: Windows CheckCodeSignature under Wine %.3f s (cpu %.3f s; the whole "
                "Wine run %.3f s)\n",
                i + 1, run.elapsed, run.cpu, run.wineWall);
        }
    }
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf(
        "median elapsed: CheckCodeSignature %.3f s (%.0f MiB/s), openssl dgst %.3f s; "
        "ratio %.3f\n",
        Median(checkElapsed), sizeMiB / Median(checkElapsed), Median(dgstElapsed),
        Median(checkElapsed) / Median(dgstElapsed));
    std::printf("median cpu: CheckCodeSignature %.3f s, openssl dgst %.3f s; ratio %.3f\n",
                Median(checkProcessor), Median(dgstProcessor),
                Median(checkProcessor) / Median(dgstProcessor));
    std::printf("median (range) elapsed: CheckCodeSignature %s s, openssl dgst %s s\n",
                bench::Spread(checkElapsed).c_str(), bench::Spread(dgstElapsed).c_str());
    if (windows) {
        std::printf(
            "Windows CheckCodeSignature under Wine, median (range): elapsed %s s (%.0f MiB/s), "
            "cpu %s s; ratio to openssl dgst %.3f\n",
            bench::Spread(windowsElapsed).c_str(), sizeMiB / Median(windowsElapsed),
            bench::Spread(windowsProcessor).c_str(), Median(windowsElapsed) / Median(dgstElapsed));
    }
    return 0;
}
