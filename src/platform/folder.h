#pragma once
// Files and folders used through what was opened, never through a name looked up again: whoever
// can change a name between a check and a use would otherwise choose what is used.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace platform {

class OpenedFile;

// What a file is, whatever names it has: POSIX's device and inode, Windows' volume serial and
// file index.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An open folder. Every name handed to it is resolved beneath it and never outside: a ".." part,
// or a link of any kind (a symbolic link; on Windows a reparse point) met on the way or at the
// end is refused with ERROR_ACCESS_DENIED (5); Windows also refuses drive letters, ':' and device
// names. Names are the relative names of launch URLs and configuration documents: "\" and "/"
// separate their parts; empty and "." parts are dropped, so a leading separator stays beneath
// the folder. A name of one part (a leaf) names an entry of this folder itself; leaf operations
// refuse any other name with ERROR_INVALID_PARAMETER (87).
class Folder {
public:
    Folder();
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at `path`, which the caller chose: links on the way are followed, and
    // the folder stays the one opened even if the path is changed afterwards. With `create`,
    // missing folders on the way are made first. 0, or the Windows error number.
    uint32_t Open(const std::string& path, bool create = false);
    // Opens the folder `relativeName` beneath `parent`; with `create`, missing parts are made
    // (mode 0755 on POSIX). An empty name opens `parent` again.
    uint32_t OpenBeneath(const Folder& parent, std::string_view relativeName, bool create);

    bool IsOpen() const;
    // The path the folder was opened by, for messages and for programs that need a path.
    const std::string& path() const { return path_; }
    // `path()` joined with a relative name, for messages and started programs.
    std::string PathOf(std::string_view relativeName) const;

    // Whether anything (a link included) is at the name; a link or anything but a folder on the
    // way gives false.
    bool Contains(std::string_view relativeName) const;
    // Whether something is at the leaf that is not a program file (see HoldsNonProgram).
    bool HoldsNonProgram(std::string_view leaf) const;

    // Removes the file at the leaf (never a folder). 0, or the Windows error number.
    uint32_t RemoveFile(std::string_view leaf) const;
    // Renames the leaf `from` over the leaf `to` in one step, made durable. 0, or the error.
    uint32_t RenameOver(std::string_view from, std::string_view to) const;
    // Renames the leaf `from` to the leaf `to`; fails (183) when something is at `to`.
    uint32_t RenameNoReplace(std::string_view from, std::string_view to) const;
    // Gives the file at the leaf `existing` the second name `newName` (see LinkFile).
    LinkOutcome Link(std::string_view existing, std::string_view newName) const;
    // The folder's entries through to the disk.
    uint32_t Sync() const;
    // Bytes an unprivileged writer may still put on the folder's filesystem.
    std::optional<uint64_t> AvailableSpace() const;
    // Whether this process may create and remove names in the folder (see IsWritableFolder).
    bool IsWritable() const;
    // Makes it the process's current folder, which started programs inherit.
    uint32_t MakeCurrent() const;

    // The system's handle: on POSIX the descriptor, on Windows the HANDLE; -1 when closed.
    intptr_t native() const { return handle_; }

private:
    intptr_t handle_ = -1;
    std::string path_;
};

// A regular file opened for reading and kept open from its check to its use: its kind, bytes,
// signature and version are read through this object, and it is started or renamed through it
// too. Windows keeps it from being written, renamed or deleted by anyone else while it is open.
class OpenedFile {
public:
    OpenedFile();
    ~OpenedFile();
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // Opens the regular file at `path`, never through a link at its last part; a folder, device
    // or pipe there gives ERROR_ACCESS_DENIED. 0, or the Windows error number.
    uint32_t Open(const std::string& path);
    // Opens the regular file `relativeName` beneath `folder` (see Folder).
    uint32_t OpenBeneath(const Folder& folder, std::string_view relativeName);

    bool IsOpen() const { return handle_ != -1; }
    // The path it was opened by, for messages and for a started program's own name.
    const std::string& path() const { return path_; }

    uint64_t Size() const;
    FileIdentity Identity() const;
    // The whole content, up to `limit` bytes; nullopt with the last error set on a failure or
    // when the file holds more (ERROR_FILE_TOO_LARGE, 223).
    std::optional<std::string> ReadAll(uint64_t limit) const;
    // Reads `size` bytes at `offset`; false when they cannot all be read.
    bool ReadAt(uint64_t offset, void* into, size_t size) const;
    // Whether it is an ELF program, a "#!" script or a Windows program (see HoldsNonProgram).
    bool IsProgram() const;
    bool IsElfProgram() const;
    // Whether nobody but this user (and the administrator) owns or may write the file.
    // Windows: always true (owners are not read).
    bool IsPrivateToUser() const;
    // Adds the execute permission wherever the read permission is set (POSIX); Windows: true.
    bool AddExecutePermission() const;
    // Writes the file's data through to the disk.
    bool Sync() const;

    // Gives this very file the leaf name `to` in `folder`, where it was opened by the leaf
    // `from`: replacing what is at `to` when `replace`, else failing (183) when something is
    // there. Fails (ERROR_FILE_NOT_FOUND, 2) when `from` no longer names this file: Windows
    // renames the open file itself; POSIX looks just before the rename and undoes one that moved
    // another file. Made durable; `path()` then names the new place. 0, or the Windows error
    // number.
    uint32_t RenameTo(const Folder& folder, std::string_view from, std::string_view to,
                      bool replace);

    // The system's handle: on POSIX the descriptor, on Windows the HANDLE; -1 when closed.
    intptr_t native() const { return handle_; }

private:
    intptr_t handle_ = -1;
    std::string path_;
};

}  // namespace platform
