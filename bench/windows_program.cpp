/*
 * Drives the Windows helper under Wine. Run maps the deployment's host paths to Z: paths, writes
 * them as a JSON deployment file, and starts the helper through the wine-run program with the
 * prefix beside the helper. It then parses the single line the helper prints into a WindowsRun.
 * WindowsPath maps both the file's fields and the deployment argument, and TakeWindowsOption
 * strips the helper option from a command line.
 */
#include "windows_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace bench {

WindowsProgram::WindowsProgram(std::string helper)
    : helper_(std::move(helper)),
      prefix_((std::filesystem::path(helper_).parent_path() / "bench-wineprefix").string()) {}

std::string WindowsPath(const std::string& hostPath) {
    // absolute() anchors a relative path at the current folder: "out/x" run from /tmp/b becomes
    // "Z:/tmp/b/out/x", then "Z:\tmp\b\out\x".
    std::string path = "Z:" + std::filesystem::absolute(hostPath).string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

WindowsRun WindowsProgram::Run(const std::string& command, const platform::Deployment& deployment,
                               const std::string& deploymentFile,
                               const std::vector<std::string>& arguments) {
    auto windowsPath = [](const std::string& path) {
        // An empty path stays empty in the file instead of turning into "Z:" followed by the
        // current folder.
        return path.empty() ? path : WindowsPath(path);
    };
    const nlohmann::json document = {{"connectTo", deployment.connectTo},
                                     {"caFile", windowsPath(deployment.caFile)},
                                     {"codeSigningRoots", windowsPath(deployment.codeSigningRoots)},
                                     {"plainHttpDownloads", deployment.plainHttpDownloads},
                                     {"selfUpdate", false}};
    testsupport::WriteFile(deploymentFile, document.dump(2));

    std::vector<std::string> wineArguments = {"--prefix", prefix_, helper_, command,
                                              WindowsPath(deploymentFile)};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    testsupport::ProcessOptions options;
    options.timeout = std::chrono::minutes(10);
    const auto start = std::chrono::steady_clock::now();
    const testsupport::ProcessResult r =
        testsupport::RunProcess(QUENDLE_WINE_RUN, wineArguments, options);
    WindowsRun run;
    // wineWall includes Wine's start-up, while the helper's own elapsed value covers only the
    // call.
    run.wineWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsigned long long peak = 0;
    // A non-zero status, or a line that fills fewer than four fields, throws with both outputs
    // attached.
    if (r.exitCode != 0 || std::sscanf(r.out.c_str(), "elapsed %lf cpu %lf peak %llu result %u",
                                       &run.elapsed, &run.cpu, &peak, &run.result) != 4) {
        throw std::runtime_error("the Windows program's " + command + " run failed (status " +
                                 std::to_string(r.exitCode) + "): " + r.out + r.err);
    }
    // There are 1 << 20 bytes in a MiB: 3145728 bytes gives 3.0.
    run.peakMiB = static_cast<double>(peak) / (1 << 20);
    return run;
}

std::string TakeWindowsOption(int& argc, char** argv) {
    std::string helper;
    int kept = 1;
    // "bench --windows h.exe --x" leaves argv "bench --x" with argc 2 and returns "h.exe". A
    // trailing "--windows" with no value is kept as an ordinary argument.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--windows" && i + 1 < argc)
            helper = argv[++i];
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return helper;
}

}  // namespace bench
