#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "net/http.h"
#include "platform/command_line.h"
#include "platform/deployment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace {

CQuendleGameStarterApp theApp;

[[noreturn]] void Run(const std::vector<std::string>& arguments, const std::string& commandLine) {
    platform::DropEnvironmentOverrides();
    net::InitHttpTransport();
    // Whoever may write the program's folder may put files beside the program for it to load or
    // start (on Windows with administrator rights): refuse to run from such a folder.
    const std::string folder = platform::ModuleFolder();
    if (platform::CheckPathProtection(folder).outcome == platform::PathProtection::kOpenToOthers) {
        std::fprintf(stderr,
                     "quendlegamestarter: the program's folder %s may be changed by other users; "
                     "install the program again\n",
                     folder.c_str());
        std::exit(2);
    }
    if (auto error = platform::LoadDeployment()) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        std::exit(2);
    }
    int status = theApp.InitInstance(arguments, commandLine) ? 0 : 1;
    // The program ends when start-up returns. A telemetry post that outlived the end of the run
    // may still hold the worker thread, so skip the static destructors it could race with.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

#ifdef _WIN32
// A GUI-subsystem program, so that no console window opens when a web page starts it. The
// arguments are counted in the whole command line by the C runtime's rules; the text after the
// program's name is the one the runtime hands to the entry point, quotes and blanks included.
// The entry point's handles go unused, so it is declared without the system's headers.
extern "C" int wWinMain(void* /*instance*/, void* /*previous*/, wchar_t* textAfterName,
                        int /*show*/) {
    std::vector<std::string> arguments = platform::SplitCommandLine(platform::ProgramCommandLine());
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    Run(arguments, platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(textAfterName)));
}
#else
int main(int argc, char** argv) {
    // A write past the file-size limit then fails like a full disk instead of ending the run.
    platform::IgnoreFileSizeSignal();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    Run(arguments, CommandLineText(arguments));
}
#endif
