// The install route: the game's installer is fetched into the user's temporary folder and
// started.
#include <new>

#include "net/http.h"
#include "platform/execute_program.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "startflow/download_progress.h"
#include "startflow/start_messages.h"
#include "startflow/starter_config.h"

namespace {

// A start that is not made is always reported: running out of memory fails it like any other
// failed start.
int StartWithTemplate(const StarterConfig& config, const platform::OpenedFile& program,
                      const std::string& templateText) {
    // A program that could not be opened fails with the error its opening left.
    if (!program.IsOpen())
        return 0;
    try {
        return ExecuteOpenedProgram(program, config.FillLaunchTemplate(templateText));
    } catch (const std::bad_alloc&) {
        platform::SetLastError(platform::kErrorNotEnoughMemory);
        return 0;
    }
}

}  // namespace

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
    const std::string folderPath = platform::PrivateDownloadFolder();
    if (folderPath.empty())
        return downloadFailed(platform::GetLastError());
    platform::Folder folder;
    if (uint32_t error = folder.Open(folderPath))
        return downloadFailed(error);
    DescribeDownload(InstallerDownloadText());
    // Started through the file this run wrote, never by its name again.
    platform::OpenedFile installer;
    if (HttpResult r = DownloadFileBeneath(0, domain, pathSuffix, folder, setupName, 0, &installer))
        return downloadFailed(r);
    installer.AddExecutePermission();
    // Nothing was patched, but the route reports the same steps as an installed game.
    ReportStep("INSTALL", kResultSuccess);
    ReportStep("PATCH", kResultSuccess);
    ReportStep("POSTPATCH", kResultSuccess);

    return LaunchAndReport(installer, installParams);
}

int StarterConfig::LaunchAndReport(const platform::OpenedFile& program,
                                   const std::string& templateText) const {
    CloseDownloadProgress();
    if (StartWithTemplate(*this, program, templateText) != 1) {
        ReportStep(
            "LAUNCH", kResultProgramStart,
            "Failed to installation file execute. (" + ResultText(platform::GetLastError()) + ")");
        return 0;
    }
    ReportStep("LAUNCH", kResultSuccess);
    ReportStep("DONE", kResultSuccess);
    return 1;
}
