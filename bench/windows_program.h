#pragma once
// The Windows program's code, run under Wine by the benchmarks beside the Linux program: each
// run starts windows_bench_helper.exe (built in the Windows build folder) through
// scripts/wine-run in a Wine prefix of the benchmarks' own.
#include <string>
#include <vector>

#include "platform/deployment.h"

namespace bench {

// What one run of the helper measured inside the Windows process, and the wall time of the whole
// Wine run, start-up included.
struct WindowsRun {
    double elapsed = 0;
    double cpu = 0;
    double peakMiB = 0;
    unsigned result = 0;
    double wineWall = 0;
};

class WindowsProgram {
public:
    // `helper`: the helper's host path. The prefix lies beside it and is made on first use.
    explicit WindowsProgram(std::string helper);

    // Runs the helper's `command` with the deployment (host paths in it become Windows paths,
    // written to `deploymentFile`) and `arguments` as they are. Throws std::runtime_error when
    // the run fails.
    WindowsRun Run(const std::string& command, const platform::Deployment& deployment,
                   const std::string& deploymentFile, const std::vector<std::string>& arguments);

private:
    std::string helper_;
    std::string prefix_;
};

// "/tmp/x/y" -> "Z:\tmp\x\y": the host's root is drive Z: in every Wine prefix.
std::string WindowsPath(const std::string& hostPath);

// Takes "--windows HELPER" out of the arguments; the helper's path, or "" when not given.
std::string TakeWindowsOption(int& argc, char** argv);

}  // namespace bench
