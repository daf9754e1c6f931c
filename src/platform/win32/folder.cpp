/*
 * Windows implementation of Folder and OpenedFile, each keeping a raw handle as an intptr_t (-1
 * when closed) next to the path it was reached by. Folder holds a directory handle, opened by path
 * or beneath another open Folder, and its entry operations (Contains, RemoveFile, the renames,
 * Link, IsWritable) open names relative to that handle rather than by path; AvailableSpace and
 * MakeCurrent go by the stored path instead. OpenedFile holds a plain disk file while sharing only
 * reading, so what it reads or checks cannot change under it, and its rename first proves the
 * given name still leads to the held file. Most calls made before a successful Open or OpenBeneath
 * report kErrorInvalidHandle, false or an empty result.
 */
#include "platform/folder.h"
#include "platform/native_handle.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/program_kind.h"
#include "platform/win32/protection.h"
#include "platform/win32/relative_open.h"
#include "platform/win32/wide.h"
#include "platform/win32_error.h"

namespace platform {

// -1, the same value as INVALID_HANDLE_VALUE, marks "no handle" and is never passed to
// CloseHandle; any other value is closed.
void CloseNativeHandle(intptr_t handle) {
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

namespace {

HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Ownership leaves the UniqueHandle here, so the returned number must later go through
// CloseNativeHandle or it leaks.
intptr_t Keep(win32::UniqueHandle handle) {
    return reinterpret_cast<intptr_t>(handle.release());
}

// The field reads -1 before the old handle is closed, so the object already reports itself closed.
void CloseNative(intptr_t& handle) {
    CloseNativeHandle(std::exchange(handle, -1));
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Only a regular file on disk passes: pipes and devices fail the type test, folders and reparse
// points (links included) fail the attribute test, and unreadable attributes count as not plain.
bool IsPlainDiskFile(HANDLE file) {
    const DWORD attributes = win32::AttributesOf(file);
    return GetFileType(file) == FILE_TYPE_DISK && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Fills exactly `size` bytes from `offset`, looping because one ReadFile may return fewer bytes
// than asked; each pass names its position in the OVERLAPPED, so the result does not depend on
// where the file pointer was left.
bool ReadAtOffset(HANDLE file, uint64_t offset, void* into, size_t size) {
    auto* at = static_cast<unsigned char*>(into);
    while (size > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // A ReadFile count is a DWORD, so each pass asks for at most 2^30 bytes: a 2.5 GiB request
        // goes as 1 GiB, 1 GiB and 0.5 GiB when each read comes back whole.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(file, at, chunk, &got, &where))
            return false;
        // Success with zero bytes means the file ended before `size` was filled; ERROR_HANDLE_EOF
        // lets callers tell this from an I/O error, and bytes already copied stay in the buffer.
        if (got == 0) {
            ::SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        at += got;
        offset += got;
        size -= got;
    }
    return true;
}

// Renames the leaf `from` of `folder` to `to`. Where the file may be written its data goes to
// the disk first and the new name after it; a running program cannot be opened for writing,
// and only moves (the way a running starter makes room for its update).
uint32_t RenameLeaf(HANDLE folder, std::string_view from, std::string_view to, bool replace,
                    bool mustFlush) {
    std::wstring fromPart;
    std::wstring toPart;
    // Both names must be single leaves; a bad one is reported before anything is opened.
    if (uint32_t error = win32::LeafPart(from, &fromPart))
        return error;
    if (uint32_t error = win32::LeafPart(to, &toPart))
        return error;
    uint32_t error = kErrorSuccess;
    // First try asks for write access along with DELETE so the data can be flushed around the
    // rename; FILE_NON_DIRECTORY_FILE refuses a folder named `from`.
    win32::UniqueHandle file =
        win32::OpenPart(folder, fromPart, DELETE | FILE_GENERIC_WRITE, win32::kShareAll, FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE, &error);
    // Fixed before any fallback, so the flushes below run only when the handle really was opened
    // for writing.
    const bool writable = static_cast<bool>(file);
    // The DELETE-only retry happens only for sharing or access refusals and only when flushing is
    // optional; with mustFlush such a refusal is returned as it is.
    if (!file && !mustFlush && (error == kErrorSharingViolation || error == kErrorAccessDenied)) {
        file = win32::OpenPart(folder, fromPart, DELETE, win32::kShareAll, FILE_OPEN, 0, &error);
    }
    if (!file)
        return error;
    // A failed flush returns before the name changes, so `from` still names the file.
    if (writable && !FlushFileBuffers(file.get()))
        return ::GetLastError();
    // The rename goes through the open handle, so the entry moved is the one opened above.
    if ((error = win32::RenameHandle(file.get(), folder, toPart, replace)))
        return error;
    if (writable && !FlushFileBuffers(file.get()))
        return ::GetLastError();
    return kErrorSuccess;
}

}  // namespace

// Drops any folder held before and clears the path first, so every failure leaves the object
// closed; with `create`, missing levels are made by CreateFolders before the open, and an empty
// path opens ".".
uint32_t Folder::Open(const std::string& path, bool create) {
    CloseNative(handle_);
    path_.clear();
    if (create) {
        if (uint32_t error = CreateFolders(path))
            return error;
    }
    // The caller chose the path, links on it included. Without FILE_SHARE_DELETE nobody can
    // rename or remove the folder while it is held.
    win32::UniqueHandle folder = win32::Adopt(CreateFileW(
        win32::Wide(path.empty() ? "." : path).c_str(), win32::kFolderAccess, win32::kFolderShare,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder)
        return ::GetLastError();
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open plain files as well as folders, so a path
    // naming a file is caught here and refused with ERROR_DIRECTORY.
    const DWORD attributes = win32::AttributesOf(folder.get());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ::GetLastError();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ERROR_DIRECTORY;
    handle_ = Keep(std::move(folder));
    path_ = path;
    return kErrorSuccess;
}

// Unlike Open, a failure leaves this object with what it held before, because the old handle is
// closed only once the new folder is open.
uint32_t Folder::OpenBeneath(const Folder& parent, std::string_view relativeName, bool create) {
    if (!parent.IsOpen())
        return kErrorInvalidHandle;
    std::vector<std::wstring> parts;
    // A name that does not split is refused before anything is opened.
    if (uint32_t error = win32::SplitContainedName(relativeName, &parts))
        return error;
    uint32_t error = kErrorSuccess;
    win32::UniqueHandle folder =
        win32::OpenFolderParts(AsHandle(parent.handle_), parts, parts.size(), create, true, &error);
    if (!folder)
        return error;
    // `parent` may be this very object.
    std::string path = parent.PathOf(relativeName);
    CloseNative(handle_);
    handle_ = Keep(std::move(folder));
    path_ = std::move(path);
    return kErrorSuccess;
}

bool Folder::IsOpen() const {
    return handle_ != -1;
}

// When the name does not split, the result falls back to JoinPath on the raw name; otherwise each
// part is added after one backslash, none being added after an existing separator: path_ "C:\"
// with parts {"a","b"} gives "C:\a\b", and an empty path_ with {"a"} gives "a".
std::string Folder::PathOf(std::string_view relativeName) const {
    std::vector<std::wstring> parts;
    if (win32::SplitContainedName(relativeName, &parts) != kErrorSuccess)
        return JoinPath(path_, relativeName);
    std::string path = path_;
    for (const std::wstring& part : parts) {
        if (!path.empty() && !IsSeparator(path.back()))
            path.push_back('\\');
        path += win32::Narrow(part);
    }
    return path;
}

// For parts {p1, p2} it opens p1 as a folder beneath handle_ without creating it, then asks only
// for the attributes of p2 in it.
bool Folder::Contains(std::string_view relativeName) const {
    std::vector<std::wstring> parts;
    // The folder itself is no entry of it.
    if (!IsOpen() || win32::SplitContainedName(relativeName, &parts) != kErrorSuccess ||
        parts.empty()) {
        return false;
    }
    uint32_t error = kErrorSuccess;
    win32::UniqueHandle folder =
        win32::OpenFolderParts(AsHandle(handle_), parts, parts.size() - 1, false, false, &error);
    // Any failure to reach the parent level reports false, whatever its cause.
    if (!folder)
        return false;
    // Reading attributes is never refused for sharing; a link counts as something.
    win32::UniqueHandle found =
        win32::OpenPart(folder.get(), parts.back(), FILE_READ_ATTRIBUTES, win32::kShareAll,
                        FILE_OPEN, 0, &error, win32::AtLink::kOpenItself);
    // Only "file not found" and "path not found" mean absent; any other refusal, access denied for
    // one, is taken as something being there.
    return found || (error != kErrorFileNotFound && error != kErrorPathNotFound);
}

// Errs toward true: a closed object, a bad leaf, any open error other than not found, anything not
// a plain disk file, and a file of kind kOther all give true; false comes only for an absent leaf
// or a plain file recognised as a program. Error paths leave their code as the last error.
bool Folder::HoldsNonProgram(std::string_view leaf) const {
    std::wstring part;
    uint32_t error = IsOpen() ? win32::LeafPart(leaf, &part) : kErrorInvalidHandle;
    if (error != kErrorSuccess) {
        ::SetLastError(error);
        return true;
    }
    win32::UniqueHandle file =
        win32::OpenPart(AsHandle(handle_), part, FILE_GENERIC_READ, win32::kShareAll, FILE_OPEN, 0,
                        &error, win32::AtLink::kOpenItself);
    if (!file) {
        ::SetLastError(error);
        return error != kErrorFileNotFound && error != kErrorPathNotFound;
    }
    return !IsPlainDiskFile(file.get()) || win32::KindOfHandle(file.get()) == FileKind::kOther;
}

uint32_t Folder::RemoveFile(std::string_view leaf) const {
    if (!IsOpen())
        return kErrorInvalidHandle;
    std::wstring part;
    uint32_t error = win32::LeafPart(leaf, &part);
    if (error != kErrorSuccess)
        return error;
    // A link goes itself, never what it points to; a folder is refused.
    win32::UniqueHandle file =
        win32::OpenPart(AsHandle(handle_), part, DELETE, win32::kShareAll, FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE, &error, win32::AtLink::kOpenItself);
    if (!file)
        return error;
    // Removal goes through the handle just opened, so the entry checked by that open is the one
    // removed.
    return win32::RemoveHandle(file.get());
}

// An existing `to` is replaced; because flushing is required, a source that cannot be opened for
// writing makes the whole call fail.
uint32_t Folder::RenameOver(std::string_view from, std::string_view to) const {
    if (!IsOpen())
        return kErrorInvalidHandle;
    return RenameLeaf(AsHandle(handle_), from, to, true, true);
}

// Never replaces `to`; a source that refuses write access is still moved through a DELETE-only
// handle, unflushed.
uint32_t Folder::RenameNoReplace(std::string_view from, std::string_view to) const {
    if (!IsOpen())
        return kErrorInvalidHandle;
    return RenameLeaf(AsHandle(handle_), from, to, false, false);
}

// Both leaves are checked, `existing` is opened for reading as a non-folder, Windows programs are
// turned away, then LinkHandle gives the file `newName` in this same folder. Every path sets the
// last error to its code, success included.
LinkOutcome Folder::Link(std::string_view existing, std::string_view newName) const {
    std::wstring existingPart;
    std::wstring newPart;
    uint32_t error = !IsOpen() ? kErrorInvalidHandle : win32::LeafPart(existing, &existingPart);
    if (error == kErrorSuccess)
        error = win32::LeafPart(newName, &newPart);
    if (error != kErrorSuccess) {
        ::SetLastError(error);
        return LinkOutcome::kFailed;
    }
    win32::UniqueHandle file =
        win32::OpenPart(AsHandle(handle_), existingPart, FILE_GENERIC_READ, win32::kShareAll,
                        FILE_OPEN, FILE_NON_DIRECTORY_FILE, &error);
    if (!file) {
        ::SetLastError(error);
        return LinkOutcome::kFailed;
    }
    // As LinkFile: while a program runs only a rename frees its path, so it gets no second name.
    if (win32::KindOfHandle(file.get()) == FileKind::kWindowsProgram) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return LinkOutcome::kUnsupported;
    }
    error = win32::LinkHandle(file.get(), AsHandle(handle_), newPart);
    ::SetLastError(error);
    if (error == kErrorSuccess)
        return LinkOutcome::kLinked;
    // kErrorInvalidFunction and kErrorNotSupported map to kUnsupported so callers can handle those
    // two codes apart from other failures.
    return error == kErrorInvalidFunction || error == kErrorNotSupported ? LinkOutcome::kUnsupported
                                                                         : LinkOutcome::kFailed;
}

uint32_t Folder::Sync() const {
    // Names are written through when they are made (see RenameOver); flushing a folder itself
    // needs administrator rights.
    return IsOpen() ? uint32_t{kErrorSuccess} : uint32_t{kErrorInvalidHandle};
}

// Asks by path_, not by the handle, so the answer is for whatever that path names now.
std::optional<uint64_t> Folder::AvailableSpace() const {
    if (!IsOpen())
        return std::nullopt;
    return platform::AvailableSpace(path_);
}

bool Folder::IsWritable() const {
    if (!IsOpen())
        return false;
    // The access rules decide, so ask them by making a name that goes away when closed.
    static LONG counter = 0;
    // Names combine the process ID with a counter shared by all threads through
    // InterlockedIncrement; only a name collision earns another try, up to four, and any other
    // error means not writable.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::wstring name = L"qgs" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&counter)) + L".tmp";
        uint32_t error = kErrorSuccess;
        // FILE_CREATE fails on an existing name instead of opening it; share mode 0 and
        // delete-on-close make the probe vanish once `probe` is destroyed on return.
        win32::UniqueHandle probe = win32::OpenPart(
            AsHandle(handle_), name, DELETE, 0, FILE_CREATE,
            FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, &error, win32::AtLink::kRefuse,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN);
        if (probe)
            return true;
        if (error != kErrorAlreadyExists && error != kErrorFileExists)
            return false;
    }
    return false;
}

// Goes by path_, not the handle, and changes the current directory of the whole process, every
// thread included.
uint32_t Folder::MakeCurrent() const {
    if (!IsOpen())
        return kErrorInvalidHandle;
    return SetCurrentDirectoryW(win32::Wide(path_).c_str()) ? uint32_t{kErrorSuccess}
                                                            : ::GetLastError();
}

namespace {

// Sharing read only: while held, nobody may write, rename or delete the file. DELETE lets the
// holder rename it itself; where the access rules deny it, the file is held without.
constexpr ACCESS_MASK kHeldAccess = FILE_GENERIC_READ | DELETE;

// Run after each successful open of an OpenedFile: a folder, a reparse point or a non-disk handle
// is refused with access denied, and the UniqueHandle closes it as the caller returns.
uint32_t CheckHeld(const win32::UniqueHandle& file) {
    return IsPlainDiskFile(file.get()) ? uint32_t{kErrorSuccess} : uint32_t{kErrorAccessDenied};
}

}  // namespace

// Drops the previous file first, so any failure leaves the object closed.
uint32_t OpenedFile::Open(const std::string& path) {
    CloseNative(handle_);
    path_.clear();
    const std::wstring wide = win32::Wide(path);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and CheckHeld then
    // refuses it, so a link is never held.
    const auto open = [&wide](ACCESS_MASK access) {
        return win32::Adopt(
            CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    win32::UniqueHandle file = open(kHeldAccess);
    // Only access denied falls back to read access alone; the share mode stays read-only either
    // way.
    if (!file && ::GetLastError() == ERROR_ACCESS_DENIED)
        file = open(FILE_GENERIC_READ);
    if (!file)
        return ::GetLastError();
    if (uint32_t error = CheckHeld(file))
        return error;
    handle_ = Keep(std::move(file));
    path_ = path;
    return kErrorSuccess;
}

// As with Folder::OpenBeneath, failures leave the previously held file in place.
uint32_t OpenedFile::OpenBeneath(const Folder& folder, std::string_view relativeName) {
    if (!folder.IsOpen())
        return kErrorInvalidHandle;
    std::vector<std::wstring> parts;
    if (uint32_t error = win32::SplitContainedName(relativeName, &parts))
        return error;
    // An empty name would mean the folder itself, which cannot be held as a file.
    if (parts.empty())
        return kErrorInvalidParameter;
    uint32_t error = kErrorSuccess;
    win32::UniqueHandle parent = win32::OpenFolderParts(
        reinterpret_cast<HANDLE>(folder.native()), parts, parts.size() - 1, false, false, &error);
    if (!parent)
        return error;
    const auto open = [&](ACCESS_MASK access) {
        return win32::OpenPart(parent.get(), parts.back(), access, FILE_SHARE_READ, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE, &error);
    };
    win32::UniqueHandle file = open(kHeldAccess);
    // The read-only fallback is taken only on access denied, matching Open.
    if (!file && error == kErrorAccessDenied)
        file = open(FILE_GENERIC_READ);
    if (!file)
        return error;
    if ((error = CheckHeld(file)))
        return error;
    // `path_` may be read by PathOf of a folder of this object's making; set it last.
    std::string path = folder.PathOf(relativeName);
    CloseNative(handle_);
    handle_ = Keep(std::move(file));
    path_ = std::move(path);
    return kErrorSuccess;
}

// Returns 0 for an empty file and equally for a closed object or a failed query, so this value
// cannot tell them apart.
uint64_t OpenedFile::Size() const {
    LARGE_INTEGER size{};
    if (!IsOpen() || !GetFileSizeEx(AsHandle(handle_), &size))
        return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

// A default FileIdentity stands for a closed object.
FileIdentity OpenedFile::Identity() const {
    return IsOpen() ? win32::IdentityOf(AsHandle(handle_)) : FileIdentity{};
}

// Reads the whole file into one buffer of its current size; a size above `limit` fails with
// ERROR_FILE_TOO_LARGE before anything is allocated, e.g. limit 1 MiB and a 2 MiB file give
// nullopt.
std::optional<std::string> OpenedFile::ReadAll(uint64_t limit) const {
    if (!IsOpen()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(AsHandle(handle_), &size))
        return std::nullopt;
    // Nobody else may write the file while it is held, so its size stays.
    if (static_cast<uint64_t>(size.QuadPart) > limit) {
        ::SetLastError(ERROR_FILE_TOO_LARGE);
        return std::nullopt;
    }
    // An empty file yields an empty string, since ReadAtOffset returns true at once for size 0.
    std::string content(static_cast<size_t>(size.QuadPart), '\0');
    if (!ReadAtOffset(AsHandle(handle_), 0, content.data(), content.size()))
        return std::nullopt;
    return content;
}

bool OpenedFile::ReadAt(uint64_t offset, void* into, size_t size) const {
    if (!IsOpen()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ReadAtOffset(AsHandle(handle_), offset, into, size);
}

// Any kind but kOther counts, kElfProgram included.
bool OpenedFile::IsProgram() const {
    return IsOpen() && win32::KindOfHandle(AsHandle(handle_)) != FileKind::kOther;
}

bool OpenedFile::IsElfProgram() const {
    return IsOpen() && win32::KindOfHandle(AsHandle(handle_)) == FileKind::kElfProgram;
}

// Delegates to OnlyTrustedMayChange with kChangeRights and the trusted accounts of this process; a
// closed object gives false.
bool OpenedFile::IsPrivateToUser() const {
    return IsOpen() && win32::OnlyTrustedMayChange(AsHandle(handle_), win32::kChangeRights,
                                                   win32::TrustedAccounts::OfThisProcess());
}

bool OpenedFile::AddExecutePermission() const {
    // No execute bit: whoever may read a program may run it.
    return IsOpen();
}

bool OpenedFile::Sync() const {
    // FlushFileBuffers needs write access, and a handle that may write would keep the file from
    // being started while held. Its writer flushed it (File::Flush) before it was opened here.
    return IsOpen();
}

// Requires both objects open and both leaves valid, then checks that `from` in `folder` is the
// held file by identity, answering kErrorFileNotFound if not; the rename itself goes through the
// held handle.
uint32_t OpenedFile::RenameTo(const Folder& folder, std::string_view from, std::string_view to,
                              bool replace) {
    if (!IsOpen() || !folder.IsOpen())
        return kErrorInvalidHandle;
    std::wstring fromPart;
    std::wstring toPart;
    if (uint32_t error = win32::LeafPart(from, &fromPart))
        return error;
    if (uint32_t error = win32::LeafPart(to, &toPart))
        return error;
    const HANDLE parent = reinterpret_cast<HANDLE>(folder.native());
    // The held file is renamed whatever its name, so first make sure `from` is its name here.
    uint32_t error = kErrorSuccess;
    win32::UniqueHandle named =
        win32::OpenPart(parent, fromPart, FILE_READ_ATTRIBUTES, win32::kShareAll, FILE_OPEN, 0,
                        &error, win32::AtLink::kOpenItself);
    if (!named || win32::IdentityOf(named.get()) != Identity())
        return kErrorFileNotFound;
    // The checking handle is closed before the rename, leaving only the held handle open on the
    // file.
    named.reset();
    if ((error = win32::RenameHandle(AsHandle(handle_), parent, toPart, replace)))
        return error;
    // path_ follows the new name only once the rename has succeeded.
    path_ = folder.PathOf(to);
    return kErrorSuccess;
}

}  // namespace platform
