#pragma once
// The registry store of POSIX systems: one JSON file per root in the registry folder (HKCR.json,
// HKCU.json, HKLM.json, HKU.json). Each maps a key path to an object of value names and string
// values; the 32- and 64-bit views are one store. Writes replace a root's file atomically; a
// store that is not a JSON object is left alone (invalid data) and read as empty, with one line
// on stderr, and so is one that another user owns or that group or others may write (a write
// there fails with ERROR_ACCESS_DENIED). The folder is opened and checked once
// (PrepareRegistryStore, else at first use) and every file is opened beneath it.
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
