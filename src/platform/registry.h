#pragma once
// The registry store: one JSON file per root in the registry folder (HKCR.json, HKCU.json,
// HKLM.json, HKU.json). Each maps a key path ("Software\\Quendle\\mygame") to an object of value
// names and string values. Key paths and value names match case-insensitively (A-Z), as the
// Windows registry does; the 32- and 64-bit views are one store.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class RegistryRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// A string value; nullopt when the store, the key or the value is missing, unreadable or not a
// string. A store that is not a JSON object also gives nullopt, with one line on stderr.
std::optional<std::string> RegistryQueryString(RegistryRoot root, const std::string& keyPath,
                                               const std::string& valueName);

// True when this process may change values under the root.
bool RegistryMayWrite(RegistryRoot root);

// Creates the key when needed and sets the value, replacing the root's file atomically, while
// holding the lock that every writer of the store holds (game installers included). A value
// that is already set as given is not written again. 0, or a Win32 error number. A store that
// is not a JSON object is left alone (invalid data).
uint32_t RegistrySetString(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, const std::string& value);

}  // namespace platform
