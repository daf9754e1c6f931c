/*
 * Gives the File type an append-only descriptor and gathers POSIX helpers for whole writes,
 * bounded reads, folder creation, renaming, free space and parent paths. File keeps the descriptor
 * in handle_ and the byte count it tracks in size_; OpenForAppend sets both, Append, Restart and
 * Flush work on them and answer kErrorInvalidHandle until an open has succeeded, and Close resets
 * them. Failures come back as Win32 error codes translated from errno, or are set as the last
 * error.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/posix/descriptor.h"
#include "platform/win32_error.h"

namespace platform {

namespace posix {

// Loops until every byte is written and resumes after a signal interrupts write; a write that
// stores nothing comes with no errno, so it is reported as ENOSPC.
uint32_t WriteFully(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Win32ErrorFromErrno(n < 0 ? errno : ENOSPC);
        data.remove_prefix(static_cast<size_t>(n));
    }
    return kErrorSuccess;
}

// Reads by position from offset 0, so the descriptor's own offset neither matters nor moves. The
// limit is checked before a chunk is kept: with a limit of 100, a 100-byte file is returned, but a
// 150-byte one fails with kErrorFileTooLarge.
std::optional<std::string> ReadAllFrom(int fd, uint64_t limit) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            SetLastErrorFromErrno();
            return std::nullopt;
        }
        if (got == 0)
            return text;
        if (text.size() + static_cast<uint64_t>(got) > limit) {
            SetLastError(kErrorFileTooLarge);
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace posix

namespace {

bool IsFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

namespace {

// A file this run may go on writing: regular, this user's, and with no second name through which
// the writes would land in another file.
bool IsOwnSingleFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

// Opens the name in `folder` without following a symbolic link; O_NONBLOCK keeps a FIFO planted
// there from blocking the open. -1 with errno set.
int OpenNoFollow(int folder, const char* name, int flags) {
    return openat(folder, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, 0644);
}

// What is there is continued only when it is this user's own file and has no other name;
// anything else (and everything when starting afresh) is removed and a new file made, so the
// writes never reach a file that someone else placed or linked. -1 with the error in `error`.
int OpenForAppendAt(int folder, const char* name, bool fresh, struct stat& status,
                    uint32_t& error) {
    int fd = fresh ? -1 : OpenNoFollow(folder, name, 0);
    // A file that fails the check is closed and treated like a missing one, so the branch below
    // replaces it.
    if (fd >= 0 && (fstat(fd, &status) != 0 || !IsOwnSingleFile(status))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // ENOENT only means there was nothing to remove. O_EXCL on the create then fails, rather
        // than opening the file, if a name has reappeared in between.
        if (unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            error = Win32ErrorFromErrno(errno);
            return -1;
        }
        fd = OpenNoFollow(folder, name, O_CREAT | O_EXCL);
        if (fd < 0 || fstat(fd, &status) != 0) {
            error = Win32ErrorFromErrno(errno);
            if (fd >= 0)
                close(fd);
            return -1;
        }
    }
    // F_SETFL with 0 drops O_NONBLOCK so later writes block normally, and seeking to the end makes
    // the writes follow the content that was kept.
    if (fcntl(fd, F_SETFL, 0) != 0 || lseek(fd, 0, SEEK_END) < 0) {
        error = Win32ErrorFromErrno(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

uint32_t File::OpenForAppend(const std::string& path, bool fresh) {
    Close();
    struct stat status;
    uint32_t error = kErrorSuccess;
    const int fd = OpenForAppendAt(AT_FDCWD, path.c_str(), fresh, status, error);
    if (fd < 0)
        return error;
    handle_ = fd;
    size_ = static_cast<uint64_t>(status.st_size);
    return kErrorSuccess;
}

uint32_t File::OpenForAppend(const Folder& folder, std::string_view leaf, bool fresh) {
    Close();
    // A separator or a dot name would point at something other than an entry directly inside the
    // folder, so only a single plain name is accepted.
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find_first_of("\\/") != leaf.npos)
        return kErrorInvalidName;
    struct stat status;
    uint32_t error = kErrorSuccess;
    const int fd = OpenForAppendAt(static_cast<int>(folder.native()), std::string(leaf).c_str(),
                                   fresh, status, error);
    if (fd < 0)
        return error;
    handle_ = fd;
    size_ = static_cast<uint64_t>(status.st_size);
    return kErrorSuccess;
}

FileIdentity File::Identity() const {
    struct stat status;
    if (handle_ < 0 || fstat(static_cast<int>(handle_), &status) != 0)
        return {};
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

uint32_t File::Append(std::string_view data) {
    if (handle_ < 0)
        return kErrorInvalidHandle;
    // On a failed write, size_ grows by how far the offset moved. A 100-byte append that stores 40
    // bytes before ENOSPC adds 40.
    const off_t before = lseek(static_cast<int>(handle_), 0, SEEK_CUR);
    uint32_t error = posix::WriteFully(static_cast<int>(handle_), data);
    if (error == kErrorSuccess) {
        size_ += data.size();
    } else if (before >= 0) {
        const off_t after = lseek(static_cast<int>(handle_), 0, SEEK_CUR);
        size_ += after > before ? static_cast<uint64_t>(after - before) : 0;
    }
    return error;
}

uint32_t File::Restart() {
    if (handle_ < 0)
        return kErrorInvalidHandle;
    if (ftruncate(static_cast<int>(handle_), 0) != 0 ||
        lseek(static_cast<int>(handle_), 0, SEEK_SET) < 0) {
        return Win32ErrorFromErrno(errno);
    }
    size_ = 0;
    return kErrorSuccess;
}

uint32_t File::Flush() {
    if (handle_ < 0)
        return kErrorInvalidHandle;
    return fsync(static_cast<int>(handle_)) == 0 ? kErrorSuccess : Win32ErrorFromErrno(errno);
}

void File::Close() {
    // std::exchange marks the handle closed before close runs, so a second Close does nothing.
    if (handle_ >= 0)
        close(static_cast<int>(std::exchange(handle_, -1)));
    size_ = 0;
}

uint32_t CreateFolders(const std::string& folder) {
    // The root and the current folder exist; each further part is made when missing.
    for (size_t end = folder.find('/', folder.find_first_not_of('/'));;
         end = folder.find('/', end + 1)) {
        // For "/a/b/c" the parts tried are "/a", "/a/b" and "/a/b/c"; for "/" the only part is "/"
        // itself, and an empty path does nothing. EEXIST counts as success when the part turns out
        // to be a folder made meanwhile.
        const std::string part = folder.substr(0, end);
        if (!part.empty() && !IsFolder(part) && mkdir(part.c_str(), 0755) != 0 &&
            !(errno == EEXIST && IsFolder(part))) {
            return SetLastErrorFromErrno();
        }
        if (end == std::string::npos)
            return kErrorSuccess;
    }
}

uint32_t RenameOver(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0)
        return Win32ErrorFromErrno(errno);
    // Syncing the parent makes the new name durable, not only the file's data.
    SyncFolder(ParentFolder(to));
    return kErrorSuccess;
}

std::optional<uint64_t> AvailableSpace(const std::string& folder) {
    struct statvfs info;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail counts only the blocks an unprivileged user may still fill.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

std::string ParentFolder(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/", and a bare name gives "" for the current folder.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform
