/*
 * Builds a throwaway home for the starter: the constructor makes every sandbox folder,
 * WriteDeployment fills the deployment file, and Options turns the folder paths into environment
 * variables and a working folder that Run hands to RunProcess.
 */
#include "support/starter_sandbox.h"

#include <filesystem>

#include "support/fixture_server.h"

namespace testsupport {

namespace {

const char* const kFolders[] = {"home",    "data", "config", "cache",   "state",
                                "runtime", "tmp",  "cwd",    "registry"};

}  // namespace

StarterSandbox::StarterSandbox() {
    for (const char* folder : kFolders)
        std::filesystem::create_directories(dir_ / folder);
    // The runtime folder gets owner-only rights, the mode an XDG_RUNTIME_DIR is expected to have.
    std::filesystem::permissions(RuntimeFolder(), std::filesystem::perms::owner_all);
}

void StarterSandbox::WriteDeployment(platform::Deployment deployment) const {
    // Only an empty registryDir is filled in, so a deployment that names its own store keeps it.
    if (deployment.registryDir.empty())
        deployment.registryDir = RegistryFolder();
    FixtureServer::WriteDeployment(DeploymentFile(), deployment);
}

void StarterSandbox::WriteDeploymentText(const std::string& text) const {
    WriteFile(DeploymentFile(), text);
}

ProcessOptions StarterSandbox::Options() const {
    ProcessOptions options;
    options.environment["HOME"] = dir_ / "home";
    options.environment["XDG_DATA_HOME"] = dir_ / "data";
    options.environment["XDG_CONFIG_HOME"] = dir_ / "config";
    options.environment["XDG_CACHE_HOME"] = dir_ / "cache";
    options.environment["XDG_STATE_HOME"] = dir_ / "state";
    options.environment["XDG_RUNTIME_DIR"] = RuntimeFolder();
    options.environment["TMPDIR"] = TempFolder();
    options.environment["QUENDLE_STARTER_DEPLOYMENT"] = DeploymentFile();
    // nullopt removes both display variables from the inherited environment, so the starter runs
    // as if no display existed.
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    options.workingDirectory = WorkingFolder();
    // Applied after the defaults above; for example environment["TMPDIR"] = std::nullopt removes
    // TMPDIR from the child entirely.
    for (const auto& [name, value] : environment)
        options.environment[name] = value;
    return options;
}

ProcessResult StarterSandbox::Run(const std::vector<std::string>& arguments,
                                  const std::string& program) const {
    return RunProcess(program, arguments, Options());
}

}  // namespace testsupport
