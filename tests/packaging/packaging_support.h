#pragma once
// Helpers for tests of the installed program: commands found on PATH, a throwaway desktop
// session's folders, and snapshots of folder trees.
#include <map>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace packaging {

using Environment = std::map<std::string, std::optional<std::string>>;

// Runs a command looked up on PATH (argv[0]) to its end.
testsupport::ProcessResult Command(const std::vector<std::string>& argv,
                                   const Environment& environment = {});

// A home folder of its own with the XDG folders inside it, and no desktop environment named, so
// the xdg tools take their generic paths and nothing of the machine's user leaks in.
// The home is `dir` itself, or the folder `name` inside it.
struct ThrowawayHome {
    testsupport::TempDir dir;
    Environment environment;
    explicit ThrowawayHome(const std::string& name = "");
    std::string home() const { return home_; }

private:
    std::string home_;
};

// Every file and folder below `root`: relative path (folders end in "/") to content.
std::map<std::string, std::string> Snapshot(const std::string& root);

// The relative paths of files below `root`, sorted.
std::vector<std::string> FilesBelow(const std::string& root);

}  // namespace packaging
