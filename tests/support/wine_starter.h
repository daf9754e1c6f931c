#pragma once
// Runs the Windows starter under Wine the way a player's PC would, but in a prefix of its own:
// a copy of quendlegamestarter.exe in its own folder on the C: drive with its deployment file
// beside it, no display, and standard error captured (the program writes each message there too).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/deployment.h"
#include "support/process_runner.h"
#include "support/wine_prefix.h"

namespace testsupport {

class WineStarter {
public:
    // `programFolder` is the Windows folder for the program's copy, on the C: drive.
    explicit WineStarter(const std::string& programFolder = "C:\\QuendleGames");

    WinePrefix& prefix() { return prefix_; }
    const WinePrefix& prefix() const { return prefix_; }

    // Host paths of the program's folder, of the program and of its deployment file.
    std::string ProgramFolder() const { return programFolder_; }
    std::string Program() const { return programFolder_ + "/quendlegamestarter.exe"; }
    std::string DeploymentFile() const { return programFolder_ + "/deployment.json"; }
    // The host path of a Windows path on the C: drive ("C:\\Games\\a.exe").
    std::string HostPath(const std::string& windowsPath) const;

    // Writes the deployment file; its files (caFile, codeSigningRoots) are named as Windows
    // paths, and host files are copied beside the program first. The registry store's folder is
    // not used on Windows.
    void WriteDeployment(platform::Deployment deployment) const;
    void WriteDeploymentText(const std::string& text) const;

    // Runs the program's copy with `arguments` to its end.
    ProcessResult Run(const std::vector<std::string>& arguments) const;
    ProcessResult Run(const std::vector<std::string>& arguments, ProcessOptions options) const;

private:
    // A host file copied beside the program as trust/<key>.pem, by its Windows path.
    std::string InstalledTrustFile(const std::string& path, const std::string& key) const;

    WinePrefix prefix_;
    std::string programFolder_;
    std::string windowsProgramFolder_;
};

// The lines the program wrote to standard error, without Wine's own.
std::vector<std::string> StderrLines(const ProcessResult& result);

}  // namespace testsupport
