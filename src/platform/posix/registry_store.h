#pragma once
// Where the registry store's files live on POSIX systems.
#include <string>

#include "platform/registry.h"

namespace platform {

// The deployment's "registryDir", else $XDG_DATA_HOME/quendlegamestarter/registry (with
// $XDG_DATA_HOME defaulting to ~/.local/share).
std::string RegistryFolder();

// The file in RegistryFolder() on which every writer of the store holds an exclusive flock
// while it reads, changes and replaces a root's file.
constexpr const char* kRegistryLockName = ".lock";
std::string RegistryStorePath(RegistryRoot root);

}  // namespace platform
