#pragma once
// Runs the real starter the way a user's desktop would, but inside a temporary folder: its own
// HOME, XDG folders, TMPDIR, working folder, deployment file and registry store, and no display.
// Nothing a run writes lands outside the sandbox, and parallel runs do not see each other.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/deployment.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace testsupport {

class StarterSandbox {
public:
    StarterSandbox();

    std::string operator/(const std::string& name) const { return dir_ / name; }
    const std::string& path() const { return dir_.path(); }

    std::string DeploymentFile() const { return dir_ / "deployment.json"; }
    std::string RegistryFolder() const { return dir_ / "registry"; }
    std::string TempFolder() const { return dir_ / "tmp"; }
    std::string WorkingFolder() const { return dir_ / "cwd"; }
    std::string RuntimeFolder() const { return dir_ / "runtime"; }

    // Writes the deployment file, with the registry store in RegistryFolder() unless it names
    // one of its own.
    void WriteDeployment(platform::Deployment deployment) const;
    // Writes the deployment file as it stands (for files that are meant to be wrong).
    void WriteDeploymentText(const std::string& text) const;

    // The environment and working folder of a run; `environment` is applied last, so a test can
    // change or (with nullopt) remove any of it.
    ProcessOptions Options() const;
    std::map<std::string, std::optional<std::string>> environment;

    // Runs `program` (the built starter unless named) with `arguments` to its end.
    ProcessResult Run(const std::vector<std::string>& arguments,
                      const std::string& program = QUENDLE_STARTER_BINARY) const;

private:
    TempDir dir_;
};

}  // namespace testsupport
