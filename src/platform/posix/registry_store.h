#pragma once
// Where the registry store's files live on POSIX systems.
#include <string>

#include "platform/registry.h"

namespace platform {

// The deployment's "registryDir", else $XDG_DATA_HOME/quendlegamestarter/registry (with
// $XDG_DATA_HOME defaulting to ~/.local/share).
std::string RegistryFolder();
std::string RegistryStorePath(RegistryRoot root);

}  // namespace platform
