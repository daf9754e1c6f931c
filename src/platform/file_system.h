#pragma once
// Files and folders. Relative names that come from launch URLs and configuration documents use
// "\" as their separator; here they get the system's own.
#include <cstdint>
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

// Whether anyone but this user and the administrator could change what a path names.
struct PathProtection {
    enum Outcome {
        kProtected,     // nobody else can change the file or folder, nor swap it
        kOpenToOthers,  // another user could change or swap it
        kUnresolved,    // the path cannot be followed (last error set)
    } outcome = kUnresolved;
    std::string resolved;  // the path with links resolved, when kProtected
};
// The file or folder at `path` and every folder above it, links resolved, from the root down:
// each belongs to the administrator or this user, and none can be written by other users or
// groups, except folders where only an entry's owner may remove or rename it (a sticky folder
// such as /tmp). Use `resolved` afterwards, never `path`: a link on the way may be re-pointed.
// Windows, by owners and access lists: only trusted accounts may change the file or folder
// itself (its content, entries, name, access list or owner), nor remove, rename or take over a
// folder above it. Trusted are Administrators, SYSTEM and TrustedInstaller, and this user too
// unless the process is elevated above the user's other programs (see win32/protection.h);
// `resolved` is the full path.
PathProtection CheckPathProtection(const std::string& path);

// A file read through the very file CheckPathProtection checked, never opened by name again: a
// link on the way that is re-pointed later changes nothing that was read.
struct ProtectedFileContent {
    PathProtection protection;
    // The whole file when it is protected, a regular file and at most `limit` bytes long.
    std::optional<std::string> content;
    // Why `content` is missing: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (nothing there),
    // ERROR_FILE_TOO_LARGE, ERROR_ACCESS_DENIED (open to others, or not a regular file), or
    // another read error.
    uint32_t error = 0;
};
// POSIX reads the descriptor the check ends on; Windows opens the resolved path (see OpenedFile).
ProtectedFileContent ReadProtectedFile(const std::string& path, uint64_t limit);

// A folder for downloaded programs that only this user can write, nor anyone else swap from
// above (CheckPathProtection), with a trailing separator and links resolved:
// $XDG_CACHE_HOME/quendlegamestarter/tmp (0700; ~/.cache by default), else a new folder made
// under TempFolder(), else one under /tmp. Windows, where the program runs elevated and starts
// what lands there: QuendleGameStarter\Installers in the machine's program-data folder, made
// with an access list of its own (Administrators and SYSTEM only) and refused (5) when one of
// the two was there already and others may change it. "" with the last error set when none can
// be had.
std::string PrivateDownloadFolder();

// True when something is at the path that is not a program file: a folder, a link, a device, or
// a regular file that is neither a complete ELF header, nor a "#!" script, nor a Windows program
// ("MZ" with "PE\0\0" where its header says, inside the file).
bool HoldsNonProgram(const std::string& path);
// True when the path names a regular file (not through a link) with a complete ELF header.
bool IsElfProgram(const std::string& path);

// True when anything (file or folder) exists at the path.
bool PathExists(const std::string& path);
// Waits until something exists at the path, at most `limitMs` milliseconds; true once it does.
bool WaitForPath(const std::string& path, uint32_t limitMs);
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
    // The file system or its policy allows no second name, or (Windows) the file is a program,
    // whose path no file can take while it runs; last error set.
    kUnsupported,
    kFailed,  // last error set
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
