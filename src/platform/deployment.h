#pragma once
// Deployment values: hosts, trust anchors, test routing and the registry store's folder. They are
// read once at start-up; nothing else in the program reads configuration.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Deployment {
    std::string cdnHost = "gamecdn.quendle.com";
    std::string telemetryHost = "quillet.quendle.com";
    struct {
        std::string live = "sc.quendle.com";
        std::string stage = "sc-stage.quendle.com";
        std::string qa = "sc-qa.quendle.com";
    } securityCenterHosts;
    struct {
        std::string live = "hwreport.quendle.com";
        std::string dev = "hwreport-dev.quendle.com";
    } specApiHosts;
    // "HOST:PORT:CONNECT_HOST:CONNECT_PORT": requests to HOST on PORT connect to the other pair.
    std::vector<std::string> connectTo;
    std::string caFile;            // PEM trust anchors for HTTPS; empty: the system's bundle
    std::string registryDir;       // POSIX: folder of the registry store; empty: the XDG default
    std::string codeSigningRoots;  // PEM trust anchors for code signatures; empty: no chain
    // The bytes of caFile and codeSigningRoots, read once when the deployment is loaded or
    // installed; only these are trusted, the names serve messages. nullopt: no file named.
    std::optional<std::string> caFileContent;
    std::optional<std::string> codeSigningRootsContent;
    // Downloads retry over plain HTTP after a failed HTTPS attempt. Unsafe: whoever sits on the
    // network path can then hand out the programs that get started.
    bool plainHttpDownloads = false;
    // False where a package manager owns the installed program: no self-update, not even a look.
    bool selfUpdate = true;
};

struct DeploymentError {
    std::string file;
    std::string key;  // empty when the whole file is at fault
    std::string reason;
    // One line for standard error.
    std::string Message() const;
};

// The deployment file of an installed package: /etc/quendlegamestarter/deployment.json on
// POSIX systems, QuendleGameStarter\deployment.json in the machine's program-data folder on
// Windows (FOLDERID_ProgramData, never %ProgramData%), where users may create folders: a file
// there that an account other than Administrators, SYSTEM or TrustedInstaller may change or swap
// counts as absent. "" when the system names no such folder.
std::string SystemDeploymentFile();

// Where the deployment file is looked for, first match wins: $QUENDLE_STARTER_DEPLOYMENT (used
// even when missing, so that a wrong name is reported), deployment.json next to the program,
// SystemDeploymentFile() (each when it exists, even if it cannot be read). Empty: built-in
// defaults.
std::string DeploymentFilePath();

// Parses a deployment document (JSON; // and /* */ comments allowed); relative paths are taken
// from `baseFolder`.
std::optional<DeploymentError> ParseDeployment(const std::string& text, const std::string& file,
                                               const std::string& baseFolder, Deployment& out);

// The most a deployment file, caFile or codeSigningRoots may hold: a bundle of every public
// root is a few hundred KiB.
constexpr uint64_t kDeploymentFileSizeLimit = 16 * 1024 * 1024;

// Reads the deployment file (if any) and installs the values. Called once at start-up. The
// file, caFile and codeSigningRoots are read through the files the protection check checked
// (ReadProtectedFile), and a registryDir is made (0700) or opened and checked
// (PrepareRegistryStore). A named file or folder that is missing, not a regular file (not a
// folder), or open to other users is an error of the deployment.
std::optional<DeploymentError> LoadDeployment();

// The values in force. Built-in defaults until something is installed.
const Deployment& CurrentDeployment();
// A caFile or codeSigningRoots named without its content (a deployment made in code) is read
// here, once, as LoadDeployment reads it; one that cannot be read trusts nothing (empty).
void InstallDeployment(Deployment deployment);

}  // namespace platform
