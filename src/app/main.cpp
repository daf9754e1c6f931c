#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/deployment.h"
#include "platform/process.h"

namespace {
CQuendleGameStarterApp theApp;
}

int main(int argc, char** argv) {
    // A write past the file-size limit then fails like a full disk instead of ending the run.
    platform::IgnoreFileSizeSignal();
    if (auto error = platform::LoadDeployment()) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return 2;
    }
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = theApp.InitInstance(arguments) ? 0 : 1;
    // The program ends when start-up returns. A telemetry post that outlived the end of the run
    // may still hold the worker thread, so skip the static destructors it could race with.
    std::fflush(nullptr);
    std::_Exit(status);
}
