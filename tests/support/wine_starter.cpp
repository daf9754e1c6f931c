#include "support/wine_starter.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "platform/text.h"
#include "support/fixture_server.h"

namespace testsupport {

namespace {}  // namespace

// A host file is copied beside the program, where an installer would put it: the program checks
// every folder above a trust file, and the host's /tmp, which everyone may write, is refused
// (Wine shows no sticky bit). A Windows path on C: is left to the caller.
std::string WineStarter::InstalledTrustFile(const std::string& path, const std::string& key) const {
    if (path.empty() || path[0] != '/')
        return path;
    std::filesystem::create_directories(programFolder_ + "/trust");
    std::filesystem::copy_file(path, programFolder_ + "/trust/" + key + ".pem",
                               std::filesystem::copy_options::overwrite_existing);
    return windowsProgramFolder_ + "\\trust\\" + key + ".pem";
}

WineStarter::WineStarter(const std::string& programFolder)
    : programFolder_(HostPath(programFolder)), windowsProgramFolder_(programFolder) {
    std::filesystem::create_directories(programFolder_);
    std::filesystem::copy_file(WindowsStarterProgram(), Program());
}

std::string WineStarter::HostPath(const std::string& windowsPath) const {
    if (windowsPath.size() < 3 || platform::AsciiUpper(windowsPath.substr(0, 3)) != "C:\\")
        throw std::runtime_error("not a path on the C: drive: " + windowsPath);
    return prefix_.DriveC() + "/" + platform::ReplaceAll(windowsPath.substr(3), "\\", "/");
}

void WineStarter::WriteDeployment(platform::Deployment deployment) const {
    deployment.caFile = InstalledTrustFile(deployment.caFile, "caFile");
    deployment.codeSigningRoots =
        InstalledTrustFile(deployment.codeSigningRoots, "codeSigningRoots");
    deployment.registryDir.clear();
    FixtureServer::WriteDeployment(DeploymentFile(), deployment);
}

void WineStarter::WriteDeploymentText(const std::string& text) const {
    WriteFile(DeploymentFile(), text);
}

ProcessResult WineStarter::Run(const std::vector<std::string>& arguments,
                               ProcessOptions options) const {
    return prefix_.Run(Program(), arguments, std::move(options));
}

ProcessResult WineStarter::Run(const std::vector<std::string>& arguments) const {
    return Run(arguments, ProcessOptions{});
}

std::vector<std::string> StderrLines(const ProcessResult& result) {
    std::vector<std::string> lines;
    for (std::string& line : TextLines(result.err)) {
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace testsupport
