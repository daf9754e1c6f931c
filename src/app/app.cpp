#include "app/app.h"

#include <chrono>

#include "app/dialog.h"
#include "integrity/self_update.h"
#include "platform/command_line.h"
#include "platform/deployment.h"
#include "platform/text.h"
#include "telemetry/quillet.h"

namespace {

void Report(const std::string& actionCode) {
    CQuillet::GetInstance()->SendAction(actionCode, 0, "");
}

}  // namespace

bool CQuendleGameStarterApp::InitInstance(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return false;

    CQuendleGameStarterDlg dialog;
    dialog.DoModal();

    const std::string commandLine = platform::JoinCommandLineArguments(arguments);
    if (commandLine.empty())
        return false;

    // Any outcome but "already held" lets the run go on, a failed lock included.
    if (instanceMutex.Acquire(kInstanceMutexName) ==
        platform::InstanceLock::Outcome::kAlreadyHeld) {
        return false;
    }
    if (ParseLaunchUrl(commandLine) != 1) {
        EndRun();
        return false;
    }
    ChooseConfigurationBase();
    if (SelfUpdate(commandLine) == 1) {
        EndRun();
        return false;
    }
    RepairUninstallIcon();

    CQuillet::GetInstance()->Initialize(testMode, mode, command, mid);
    if (isGameStart == 1) {
        Report("START");
        Report("SELFUPDATE");
    }
    Dispatch();
    EndRun();
    return true;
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

void CQuendleGameStarterApp::Dispatch() {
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
        SendPcSpec(encStr);
    } else {
        StartGame();
    }
}

void CQuendleGameStarterApp::EndRun() {
    using std::chrono::milliseconds;
    instanceMutex.Release();

    std::shared_ptr<CQuillet> client = CQuillet::GetInstance();
    // The worker only ends when told to, so this wait is the grace period for the backlog.
    const auto queued = static_cast<milliseconds::rep>(client->QueuedCount());
    client->WaitForWorker(milliseconds(2000 * queued));
    client->RequestStop();
    bool ended =
        client->WaitForWorker(milliseconds(0)) || client->WaitForWorker(milliseconds(10000));
    if (client->workerThread.joinable()) {
        // A worker still stuck in a post is left behind; records still queued are not sent.
        if (ended) {
            client->workerThread.join();
        } else {
            client->workerThread.detach();
        }
    }
}
