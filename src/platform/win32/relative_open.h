#pragma once
// Opening names part by part beneath an open folder (NtCreateFile with a root handle), so that
// no name is looked up from the drive's root again. Private to the Windows side of the platform
// layer.
#include <windows.h>
// After windows.h.
#include <winternl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/program_kind.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

// The access and sharing a held folder is opened with: listed and walked, never renamed or
// removed while held (no FILE_SHARE_DELETE).
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The parts of a relative name of a launch URL or configuration document: "\" or "/" between
// them, empty and "." parts dropped (a leading separator too). 0, or ERROR_ACCESS_DENIED for a
// name that would leave the folder (a drive, a stream, "..", a device name), or
// ERROR_INVALID_NAME for a part ending in a dot or blank.
uint32_t SplitContainedName(std::string_view name, std::vector<std::wstring>* parts);

// The one part of a leaf name; errors as above, and ERROR_INVALID_PARAMETER for a name of no
// part or of several.
uint32_t LeafPart(std::string_view leaf, std::wstring* part);

// What the system's status means as a Windows error number.
uint32_t ErrorOfStatus(NTSTATUS status);

// How a link (reparse point) at the opened name is taken.
enum class AtLink { kRefuse, kOpenItself };

// Opens `part` (one name, no separator) in the folder `root`, never through a reparse point:
// the link itself is opened, then refused with ERROR_ACCESS_DENIED unless kOpenItself. The
// handle is synchronous. Null with `*error` set on a failure.
UniqueHandle OpenPart(HANDLE root, const std::wstring& part, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, uint32_t* error,
                      AtLink atLink = AtLink::kRefuse, ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Opens the folder reached from `root` through the first `count` of `parts`, made when missing
// and `create`; none gives `root` again. A link gives ERROR_ACCESS_DENIED; a part missing or not
// a folder gives ERROR_PATH_NOT_FOUND, except the last when `lastIsTarget`: then
// ERROR_FILE_NOT_FOUND or ERROR_DIRECTORY, as for a path.
UniqueHandle OpenFolderParts(HANDLE root, const std::vector<std::wstring>& parts, size_t count,
                             bool create, bool lastIsTarget, uint32_t* error);

// The attributes of an open file; INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD AttributesOf(HANDLE file);

FileIdentity IdentityOf(HANDLE file);

// What the open file's first bytes make it (see program_kind.h), read at their offsets.
FileKind KindOfHandle(HANDLE file);

// Gives the open `file` the name `leaf` in the folder `folder` (FileRenameInformation, or
// FileLinkInformation for a second name). 0, or the error number; ERROR_ALREADY_EXISTS when
// something is at `leaf` and not `replace`.
uint32_t RenameHandle(HANDLE file, HANDLE folder, const std::wstring& leaf, bool replace);
uint32_t LinkHandle(HANDLE file, HANDLE folder, const std::wstring& leaf);

// Removes the name the open `file` was opened by (it needs DELETE access).
uint32_t RemoveHandle(HANDLE file);

}  // namespace platform::win32
