#pragma once
// A file written in place: downloads land in a sibling that is later renamed over the final name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Folder;
struct FileIdentity;

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file at `path` for writing at its end. What is there is continued only when it
    // is a regular file of this user with no second name (hard link); anything else, and
    // everything when `fresh`, is removed and a new file made in its place. A symbolic link at
    // the name is never followed; a folder there is refused (ERROR_ACCESS_DENIED). 0, or the
    // Windows error number.
    uint32_t OpenForAppend(const std::string& path, bool fresh);
    // The same for the leaf `leaf` of `folder` (see Folder): never outside it.
    uint32_t OpenForAppend(const Folder& folder, std::string_view leaf, bool fresh);

    bool IsOpen() const { return handle_ >= 0; }
    // Bytes in the file, as counted since it was opened.
    uint64_t size() const { return size_; }
    // What the open file is, so that whoever opens it again by name can tell it is the same.
    FileIdentity Identity() const;

    // Writes all of `data` at the end. On failure part of it may have been written.
    uint32_t Append(std::string_view data);
    // Drops the content and writes from byte 0 again.
    uint32_t Restart();
    // Waits until the content is on the disk.
    uint32_t Flush();
    void Close();

private:
    intptr_t handle_ = -1;
    uint64_t size_ = 0;
};

// Creates `folder` and every folder above it that is missing; "" is the current folder.
// 0, or the Windows error number (also set as the last error), when a part cannot be made a
// folder (a file in the way included).
uint32_t CreateFolders(const std::string& folder);

// Renames `from` over `to` (same filesystem), replacing what `to` named in one step: anyone
// opening `to` finds either the old or the new file, never nothing. The rename is made durable.
// 0, or the Windows error number.
uint32_t RenameOver(const std::string& from, const std::string& to);

// Bytes an unprivileged writer may still put on the filesystem that holds `folder`; nullopt
// when it cannot be learned.
std::optional<uint64_t> AvailableSpace(const std::string& folder);

// The folder part of a path ("" for a bare name, "/" for a file in the root).
std::string ParentFolder(const std::string& path);

}  // namespace platform
