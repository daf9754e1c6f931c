#pragma once
// Where the system facts are read from: the running system, or, in tests on systems that keep
// those facts in files, a folder tree that stands in for it (posix/system_folders.h tells what
// the POSIX readers look for in it). Windows asks its own API and reads no tree.
#include <string>

namespace platform {

struct SystemRoots {
    // Empty: the running system. Else a folder laid out like the system's root.
    std::string fixture;

    bool IsLiveSystem() const { return fixture.empty(); }
};

}  // namespace platform
