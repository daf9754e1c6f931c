#pragma once
// Files and folders. Relative names that come from launch URLs and configuration documents use
// "\" as their separator; here they get the system's own.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True for a path that names its place from a root: "/..." on POSIX; "C:\...", "\\server\..."
// or "\..." on Windows.
bool IsAbsolutePath(std::string_view path);

// The name with the system's separator: every "\" turned into "/" on POSIX; Windows turns
// every "/" into "\".
std::string NativeRelativeName(std::string_view name);

// `folder` and a relative name joined with the system's separator, the name converted by
// NativeRelativeName.
std::string JoinPath(std::string_view folder, std::string_view relativeName);

// True when a relative name stays inside the folder it is joined to: no drive letter or other
// ':', no ".." component, and something left once empty and "." components are dropped (a
// leading separator is one such empty component). Windows also refuses device names (CON, NUL,
// COM1, ...) and parts made of dots and blanks only, which it would read as "..". Such names
// come from web pages and download hosts.
bool IsContainedRelativeName(std::string_view name);

// The temporary folder with a trailing separator: $TMPDIR, else /tmp; Windows: GetTempPathW.
std::string TempFolder();

// A folder for downloaded programs that only this user can write, with a trailing separator:
// $XDG_CACHE_HOME/quendlegamestarter/tmp (0700; ~/.cache by default), else a new folder made
// under TempFolder(). Windows: the user's own temporary folder. "" with the last error set when
// none can be had.
std::string PrivateTempFolder();

// True when something is at the path that is not a program file: a folder, a link, a device, or
// a regular file that starts neither like an ELF file, nor with "MZ", nor with "#!".
bool HoldsNonProgram(const std::string& path);

// True when anything (file or folder) exists at the path.
bool PathExists(const std::string& path);
// False with the last error set when the file could not be deleted.
bool RemoveFile(const std::string& path);
// False with the last error set when the folder could not be entered.
bool ChangeCurrentFolder(const std::string& path);
// Adds the execute permission wherever the read permission is set, on a regular file only and
// never through a symbolic link.
bool AddExecutePermission(const std::string& path);

// Gives an existing file a second name. Fails when `newName` exists.
enum class LinkOutcome {
    kLinked,
    kUnsupported,  // the file system or its policy allows no second name (last error set)
    kFailed,       // last error set
};
LinkOutcome LinkFile(const std::string& existing, const std::string& newName);
// Moves a file to a new name in one step; fails when something exists at `to`.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Writes the file's data, or a folder's entries ("" is the current folder), through to the disk.
bool SyncFile(const std::string& path);
bool SyncFolder(const std::string& path);
// True when this process may create and remove names in the folder, or write the file. A folder
// or file that nobody may write counts as read-only even for the superuser, whom the system lets
// through every permission test.
bool IsWritableFolder(const std::string& path);
bool IsWritableFile(const std::string& path);

}  // namespace platform
