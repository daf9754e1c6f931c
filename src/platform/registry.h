#pragma once
// String values of the registry by root, key path ("Software\\Quendle\\mygame") and value name.
// Key paths and value names match case-insensitively (A-Z). On Windows this is the registry
// itself; POSIX systems keep a store of their own (posix/registry_store.h).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace platform {

enum class RegistryRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// The view of a 64-bit Windows registry: the one 32-bit programs see (where the games'
// installers write), or the native one. Systems with one view ignore it.
enum class RegistryView { k32Bit, k64Bit };

// A string value; nullopt when the key or the value is missing, unreadable or not a string.
std::optional<std::string> RegistryQueryString(RegistryRoot root, const std::string& keyPath,
                                               const std::string& valueName,
                                               RegistryView view = RegistryView::k32Bit);

// Makes the store ready for the run before anything else uses it. POSIX, for a registryDir of
// the deployment: makes the folder when missing (0700, missing folders above it too), then opens
// it and checks it (CheckPathProtection; the folder itself writable by nobody else, sticky or
// not) and holds it open: the store's files are then opened beneath it, never by name again.
// kOpenToOthers for a folder another user made or may change. The default folder is made at the
// first write and checked alike. Windows: nothing to do, always kProtected.
PathProtection PrepareRegistryStore();

// True when this process may change values under the root.
bool RegistryMayWrite(RegistryRoot root, RegistryView view = RegistryView::k32Bit);

// Creates the key when needed and sets the value; a value that is already set as given is not
// written again. 0, or a Win32 error number. POSIX replaces the root's file atomically, while
// holding the lock that every writer of the store holds (game installers included); a store
// that is not a JSON object is left alone (invalid data).
uint32_t RegistrySetString(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, const std::string& value,
                           RegistryView view = RegistryView::k32Bit);

}  // namespace platform
