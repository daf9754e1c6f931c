#pragma once
// Files and folders. Relative names that come from launch URLs and configuration documents use
// "\" as their separator; here each "\" becomes "/".
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name with every "\" turned into "/".
std::string NativeRelativeName(std::string_view name);

// `folder` and a relative name joined with "/", the name converted by NativeRelativeName.
std::string JoinPath(std::string_view folder, std::string_view relativeName);

// True when a relative name stays inside the folder it is joined to: not absolute, no drive
// letter or other ':', no ".." component, and something left once empty and "." components
// are dropped. Such names come from web pages and download hosts.
bool IsContainedRelativeName(std::string_view name);

// The temporary folder with a trailing "/": $TMPDIR, else /tmp.
std::string TempFolder();

// True when anything (file or folder) exists at the path.
bool PathExists(const std::string& path);
// False with the last error set when the file could not be deleted.
bool RemoveFile(const std::string& path);
// False with the last error set when the folder could not be entered.
bool ChangeCurrentFolder(const std::string& path);
// Adds the execute permission wherever the read permission is set.
bool AddExecutePermission(const std::string& path);

}  // namespace platform
