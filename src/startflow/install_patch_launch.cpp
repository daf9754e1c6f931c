// The install/patch/launch state machine of the game start.
#include <optional>
#include <vector>

#include "integrity/code_signature.h"
#include "net/http.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/win32_error.h"
#include "startflow/download_progress.h"
#include "startflow/start_messages.h"
#include "startflow/starter_config.h"

namespace {

constexpr const char* kInstallPathValue = "InstallPath";
// The value is read into 2600 UTF-16 units, terminator included; a longer one does not fit.
constexpr size_t kInstallPathCapacity = 2600;
constexpr const char* kLoadingWindowGame = "tarrowen";

platform::RegistryRoot RootNamed(const std::string& name) {
    using platform::EqualsNoCase;
    using platform::RegistryRoot;
    if (EqualsNoCase(name, "HKCR"))
        return RegistryRoot::kClassesRoot;
    if (EqualsNoCase(name, "HKCU"))
        return RegistryRoot::kCurrentUser;
    if (EqualsNoCase(name, "HKLM"))
        return RegistryRoot::kLocalMachine;
    if (EqualsNoCase(name, "HKU"))
        return RegistryRoot::kUsers;
    return RegistryRoot::kCurrentUser;
}

// The install folder as the registry holds it: up to the first NUL, when it fits the buffer.
std::optional<std::string> ReadInstallPath(const std::string& root, const std::string& keyPath) {
    std::optional<std::string> value =
        platform::RegistryQueryString(RootNamed(root), keyPath, kInstallPathValue);
    if (!value || platform::Utf16Length(*value) >= kInstallPathCapacity)
        return std::nullopt;
    return value->substr(0, value->find('\0'));
}

// The first of the game's relative names that would leave the install folder.
std::optional<std::string> FirstEscapingName(const StarterConfig& config) {
    if (!platform::IsContainedRelativeName(config.exeName))
        return config.exeName;
    for (const std::string& name : config.checkFiles) {
        // An empty entry names the install folder itself, which is always present.
        if (!name.empty() && !platform::IsContainedRelativeName(name))
            return name;
    }
    return std::nullopt;
}

std::string GameFileFailure(const std::string& name, HttpResult result, const std::string& domain,
                            const std::string& pathSuffix) {
    return "Failed to " + name + " downlaod. (ErrorCode = " + ResultText(result) +
           ", URL = " + domain + pathSuffix + ")";
}

// Reports a failed game-file step and shows message 22; the game start ends there.
int GameFilesFailed(const std::string& step, const std::string& description) {
    ReportStep(step, kResultGameFileDownload, description);
    ShowStartMessage(StartMessage::kLauncherDownloadFailed);
    return 0;
}

// The folder beneath the install folder that a game file's name lies in, and its last part.
struct Place {
    platform::Folder folder;
    std::string leaf;
};

// Opens the folder part of `name` beneath `install`; a link or anything but a folder on the way
// gives its error. A missing folder gives ERROR_PATH_NOT_FOUND or ERROR_FILE_NOT_FOUND.
uint32_t PlaceOf(const platform::Folder& install, const std::string& name, Place& place) {
    const size_t separator = name.find_last_of("\\/");
    place.leaf = separator == std::string::npos ? name : name.substr(separator + 1);
    const std::string folderPart = separator == std::string::npos ? "" : name.substr(0, separator);
    return place.folder.OpenBeneath(install, folderPart, false);
}

// Whether something that is no program lies at the name, or the name passes through a link.
bool HoldsNonProgram(const platform::Folder& install, const std::string& name) {
    Place place;
    const uint32_t error = PlaceOf(install, name, place);
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound)
        return false;
    return error != 0 || place.folder.HoldsNonProgram(place.leaf);
}

// The first of the game's names that passes through a link inside the install folder: such a
// name leads wherever the link points.
std::optional<std::string> FirstNameThroughLink(const platform::Folder& install,
                                                const StarterConfig& config) {
    std::vector<std::string> names = {config.exeName};
    names.insert(names.end(), config.checkFiles.begin(), config.checkFiles.end());
    for (const std::string& name : names) {
        Place place;
        if (!name.empty() && PlaceOf(install, name, place) == platform::kErrorAccessDenied)
            return name;
    }
    return std::nullopt;
}

// The test build can hold the start between the program's check and its start, so that a test
// can change the install folder there: it makes the file "paused" in the folder the variable
// names and goes on once "go" appears there (a minute at most). Release builds have no pause.
#ifdef QUENDLE_TEST_HOOKS
void TestPauseBeforeStart() {
    const std::string folder = platform::EnvironmentValue("QUENDLE_TEST_PAUSE_BEFORE_GAME_START");
    if (folder.empty())
        return;
    platform::File paused;
    paused.OpenForAppend(platform::JoinPath(folder, "paused"), true);
    paused.Close();
    platform::WaitForPath(platform::JoinPath(folder, "go"), 60000);
}
#else
void TestPauseBeforeStart() {}
#endif

void RemoveGameFile(const platform::Folder& install, const std::string& name) {
    Place place;
    if (PlaceOf(install, name, place) == 0)
        place.folder.RemoveFile(place.leaf);
}

}  // namespace

std::string StarterConfig::GameProgramPath() const {
    return platform::JoinPath(installPath, exeName);
}

int StarterConfig::InstallPatchLaunch() {
    std::optional<std::string> found = ReadInstallPath(registryRoot, registryPath);
    if (!found || found->empty()) {
        if (DownloadAndRunInstaller() == 0)
            ShowStartMessage(StartMessage::kInstallFailed);
        return 0;
    }
    installPath = *found;
    ReportStep("INSTALL", kResultSuccess);

    // Names from the web page and the download host must not reach outside the install folder.
    if (std::optional<std::string> escaping = FirstEscapingName(*this))
        return GameFilesFailed("PATCH", RefusedNameText(*escaping));
    // Every later name is looked up beneath this folder as it is now, never through a link:
    // whoever can change a name in it cannot lead a write or a start elsewhere.
    if (uint32_t error = installFolder.Open(installPath, true))
        return GameFilesFailed(
            "PATCH", GameFileFailure(exeName, error, domain, launcherUrl + launcherName) + " ");
    if (std::optional<std::string> throughLink = FirstNameThroughLink(installFolder, *this))
        return GameFilesFailed("PATCH", RefusedNameText(*throughLink));
    // A web page chooses the program's name: a file there that is no program (a save game, a
    // data file) must not be deleted or overwritten by a download.
    const bool present = AreGameFilesPresent() == 1;
    if ((!present || checkCodeSign) && HoldsNonProgram(installFolder, exeName))
        return GameFilesFailed(
            "PATCH", "Refused to replace a file that is not a program. (Name = " + exeName + ")");
    std::string errorText;
    if (!present && FetchGameFiles(errorText) != 0)
        return GameFilesFailed("PATCH", errorText);
    ReportStep("PATCH", kResultSuccess);

    uint32_t signatureResult = 0;
    if (checkCodeSign && IsGameProgramSigned(&signatureResult) != 1) {
        RemoveGameFile(installFolder, exeName);
        if (FetchGameFiles(errorText) != 0)
            return GameFilesFailed("POSTPATCH", errorText);
        // The fresh copy is tested like the first: a program that fails is never started.
        if (IsGameProgramSigned(&signatureResult) != 1) {
            RemoveGameFile(installFolder, exeName);
            return GameFilesFailed("POSTPATCH", "Failed to " + exeName +
                                                    " code signature check. (ErrorCode = " +
                                                    ResultText(signatureResult) +
                                                    ", File = " + GameProgramPath() + ")");
        }
    }
    ReportStep("POSTPATCH", kResultSuccess);

    // The game inherits the install folder as its current folder.
    installFolder.MakeCurrent();
    // What was checked is what starts: the program stays open from its check to its start.
    if (!gameProgram.IsOpen()) {
        if (uint32_t error = gameProgram.OpenBeneath(installFolder, exeName))
            platform::SetLastError(error);  // the start fails with it
    }
    TestPauseBeforeStart();
    return LaunchAndReport(gameProgram, execParams);
}

int StarterConfig::AreGameFilesPresent() {
    if (!installFolder.Contains(exeName))
        return 0;
    for (const std::string& name : checkFiles) {
        // An empty entry names the install folder itself, which is always present.
        if (!name.empty() && !installFolder.Contains(name))
            return 0;
    }
    return 1;
}

uint32_t StarterConfig::FetchGameFiles(std::string& errorText) {
    if (platform::EqualsNoCase(gameName, kLoadingWindowGame)) {
        RunLoadingWindow(cdnBase,
                         "-env=QuendleGameStarter, " + gameName + ", " + launcherName + ", 15");
    }
    // Fetched under the server's name, stored under the launch URL's name.
    const std::string programSuffix = launcherUrl + launcherName;
    DescribeDownload(ProgramDownloadText());
    gameProgram = platform::OpenedFile();
    if (HttpResult r = DownloadFileBeneath(0, domain, programSuffix, installFolder, exeName, 0,
                                           &gameProgram)) {
        errorText = GameFileFailure(exeName, r, domain, programSuffix) + " ";
        return kResultGameFileDownload;
    }
    // Only what this run downloaded as the program may become executable.
    gameProgram.AddExecutePermission();
    for (size_t i = 0; i < checkFiles.size(); ++i) {
        const std::string& name = checkFiles[i];
        const std::string suffix = launcherUrl + name;
        DescribeDownload(GameFileDownloadText(i + 1, checkFiles.size()));
        if (HttpResult r =
                DownloadFileBeneath(0, domain, suffix, installFolder, name, 0, nullptr)) {
            errorText = GameFileFailure(name, r, domain, suffix);
            return kResultGameFileDownload;
        }
    }
    return 0;
}

int StarterConfig::IsGameProgramSigned(uint32_t* result) {
    uint32_t last = 0;
    if (!gameProgram.IsOpen())
        last = gameProgram.OpenBeneath(installFolder, exeName);
    for (const std::string& name : codeSignNames) {
        if (!gameProgram.IsOpen())
            break;
        last = CheckCodeSignature(gameProgram, name);
        if (last == 0)
            break;
    }
    if (last != 0)
        gameProgram = platform::OpenedFile();
    if (result != nullptr)
        *result = last;
    return last == 0 ? 1 : 0;
}
