#pragma once
// The POSIX sources of the operating system's name and version.
#include <optional>
#include <string>

#include "platform/posix/system_folders.h"

namespace platform::posix {

struct OsRelease {
    std::string prettyName;
    std::string versionId;
};
// PRETTY_NAME and VERSION_ID of os-release (etc first, then usr/lib); nothing without a file.
std::optional<OsRelease> ReadOsRelease(const SystemFolders& folders);

struct KernelIdentity {
    std::string release;  // e.g. "6.1.0-18-amd64"
    std::string machine;  // e.g. "x86_64"
};
KernelIdentity ReadKernelIdentity();
// True for the machine names of 64-bit architectures.
bool IsWideMachine(const std::string& machine);

}  // namespace platform::posix
