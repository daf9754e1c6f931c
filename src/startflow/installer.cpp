// The install route: the game's installer is fetched into the user's temporary folder and
// started.
#include "net/http.h"
#include "platform/execute_program.h"
#include "platform/file_system.h"
#include "platform/win32_error.h"
#include "startflow/download_progress.h"
#include "startflow/start_messages.h"
#include "startflow/starter_config.h"

int StarterConfig::DownloadAndRunInstaller() {
    // The download host's name must not place the installer outside the temporary folder.
    if (!platform::IsContainedRelativeName(setupName)) {
        ReportStep("INSTALL", kResultInstallerDownload, RefusedNameText(setupName));
        return 0;
    }
    const std::string pathSuffix = setupUrl + setupName;
    auto downloadFailed = [&](uint32_t error) {
        ReportStep("INSTALL", kResultInstallerDownload,
                   "Failed to installation file download. (ErrorCode = " + ResultText(error) +
                       ", URL = " + domain + pathSuffix + ") ");
        return 0;
    };
    // The temporary folder is the user's own: in a shared one another user could swap the
    // installer before it starts.
    const std::string folder = platform::PrivateTempFolder();
    if (folder.empty())
        return downloadFailed(platform::GetLastError());
    const std::string localPath = folder + platform::NativeRelativeName(setupName);
    DescribeDownload(InstallerDownloadText());
    if (HttpResult r = DownloadFile(0, domain, pathSuffix, localPath, 0))
        return downloadFailed(r);
    platform::AddExecutePermission(localPath);
    // Nothing was patched, but the route reports the same steps as an installed game.
    ReportStep("INSTALL", kResultSuccess);
    ReportStep("PATCH", kResultSuccess);
    ReportStep("POSTPATCH", kResultSuccess);

    return LaunchAndReport(localPath, FillLaunchTemplate(installParams));
}

int LaunchAndReport(const std::string& programPath, const std::string& arguments) {
    CloseDownloadProgress();
    if (ExecuteProgram(programPath, arguments) != 1) {
        ReportStep(
            "LAUNCH", kResultProgramStart,
            "Failed to installation file execute. (" + ResultText(platform::GetLastError()) + ")");
        return 0;
    }
    ReportStep("LAUNCH", kResultSuccess);
    ReportStep("DONE", kResultSuccess);
    return 1;
}
