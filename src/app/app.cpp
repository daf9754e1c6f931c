#include "app/app.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/dialog.h"
#include "integrity/self_update.h"
#include "integrity/version_info.h"
#include "net/http.h"
#include "pcinfo/pc_commands.h"
#include "platform/command_line.h"
#include "platform/deployment.h"
#include "platform/process.h"
#include "platform/text.h"
#include "startflow/start_game.h"
#include "telemetry/quillet.h"

namespace {

void Report(const std::string& actionCode) {
    CQuillet::GetInstance()->SendAction(actionCode, 0, "");
}

// A run that ends before its command says why on standard error (the player sees nothing), so
// that status 1 is never without a word.
bool EndsWithoutCommand(const char* reason) {
    std::fprintf(stderr, "quendlegamestarter: %s\n", reason);
    return false;
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& arguments) {
    return arguments.size() == 1 ? arguments[0] : platform::JoinCommandLineArguments(arguments);
}

bool CQuendleGameStarterApp::InitInstance(const std::vector<std::string>& arguments,
                                          const std::string& commandLine) {
    constexpr const char* kNoLaunchAddress =
        "no launch address: a web page starts this program through a quendlegamestarter:// link";
    if (arguments.empty())
        return EndsWithoutCommand(kNoLaunchAddress);

    CQuendleGameStarterDlg dialog;
    dialog.DoModal();

    if (commandLine.empty())
        return EndsWithoutCommand(kNoLaunchAddress);

    // Any outcome but "already held" lets the run go on, a failed lock included.
    if (instanceMutex.Acquire(kInstanceMutexName) ==
        platform::InstanceLock::Outcome::kAlreadyHeld) {
        return EndsWithoutCommand("another starter is running");
    }
    // The run's exchanges with a host share one connection (the telemetry worker keeps its own).
    net::KeptConnections connections;
    if (ParseLaunchUrl(commandLine) != 1) {
        EndRun();
        return EndsWithoutCommand("the launch address is not one this program takes");
    }
    ChooseConfigurationBase();
    // A newer starter gets the command line exactly as it came.
    if (SelfUpdate(arguments, commandLine) == 1) {
        EndRun();
        return EndsWithoutCommand("the updated starter was started and runs the command");
    }
    RepairUninstallIcon();

    CQuillet::GetInstance()->Initialize(
        testMode, mode, command, mid,
        GetFileVersionString(platform::ModuleFilePath(), "ProductVersion"));
    if (isGameStart == 1) {
        Report("START");
        Report("SELFUPDATE");
    }
    const bool accepted = Dispatch();
    EndRun();
    return accepted;
}

void CQuendleGameStarterApp::ChooseConfigurationBase() {
    const std::string lowerMode = platform::AsciiLower(mode);
    const std::string& host = platform::CurrentDeployment().cdnHost;
    if (platform::Contains(lowerMode, "real") || platform::Contains(lowerMode, "live")) {
        cdnBase = host + "/live/";
    } else {
        testMode = 1;
        cdnBase = host + "/test/";
    }
}

bool CQuendleGameStarterApp::Dispatch() {
    using platform::EqualsNoCase;
    if (EqualsNoCase(command, "pcregister")) {
        PcRegistration(1);
    } else if (EqualsNoCase(command, "pcverify")) {
        PcRegistration(0);
    } else if (EqualsNoCase(command, "pcregisterV2")) {
        PcRegistrationV2(1);
    } else if (EqualsNoCase(command, "pcverifyV2")) {
        PcRegistrationV2(0);
    } else if (EqualsNoCase(command, "pcspec")) {
        // A report too long to hash is refused, and the run ends with status 1.
        if (SendPcSpec(encStr) == kPcReportRefused)
            return EndsWithoutCommand("the hardware report's value is too long to send");
    } else {
        StartGame();
    }
    return true;
}

int CQuendleGameStarterApp::SelfUpdate(const std::vector<std::string>& arguments,
                                       const std::string& commandLine) {
    return ::SelfUpdate(cdnBase, arguments, commandLine);
}

int CQuendleGameStarterApp::StartGame() {
    return ::StartGame(*this);
}

int CQuendleGameStarterApp::PcRegistration(int registerPc) {
    return ::PcRegistration(mode, encStr, registerPc);
}

int CQuendleGameStarterApp::PcRegistrationV2(int registerPc) {
    return ::PcRegistrationV2(mode, encStr, registerPc);
}

int CQuendleGameStarterApp::SendPcSpec(std::string encStrValue) {
    return ::SendPcSpec(mode, std::move(encStrValue));
}

void CQuendleGameStarterApp::EndRun() {
    instanceMutex.Release();
    // The worker only ends when told to, so the wait is the grace period for the backlog.
    CQuillet::GetInstance()->Shutdown(std::chrono::milliseconds(2000));
}
