/*
 * Opens folders and files by names relative to an already open folder, so that no part of a name
 * can lead outside it or through a symbolic link. SplitRelativeName turns a name into parts and
 * refuses any "..". OpenBeneath then resolves the parts with openat2 where the kernel allows it,
 * and with a step-by-step openat walk otherwise. Folder keeps a descriptor and a display path, and
 * does its removals, renames, links and checks on single leaf names relative to that descriptor.
 * OpenedFile keeps only regular files, and failures go out as Win32-style codes through ErrorOf,
 * which also records them as the last error.
 */
#include "platform/folder.h"
#include "platform/native_handle.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/posix/beneath.h"
#include "platform/posix/descriptor.h"
#include "platform/win32_error.h"

namespace platform {

namespace posix {

// Splits at both '/' and '\\' and drops empty and "." parts; any ".." part refuses the whole name.
// For "a//./b\\c/" the result is {"a", "b", "c"}, and an empty name gives an empty vector, which
// callers take as the folder itself.
std::optional<std::vector<std::string>> SplitRelativeName(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

namespace {

// Links and escapes are refusals of the name, whichever way the kernel words them.
int RefusalErrno(int error) {
    return error == ELOOP || error == EXDEV ? EACCES : error;
}

// Joins with single '/' separators and no leading one, so {"a", "b"} becomes "a/b", a name
// relative to the folder.
std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// One part at a time, each opened below the one before without following a link.
int OpenByWalkImpl(int folder, const std::vector<std::string>& parts, int flags, bool create) {
    // Works on a duplicate so that closing each step's descriptor never closes the caller's
    // folder; with no parts the duplicate itself is returned.
    int current = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; current >= 0 && i < parts.size(); ++i) {
        // Only the last part gets the caller's flags; every part before it must open as a folder.
        const bool last = i + 1 == parts.size();
        const int partFlags =
            last ? flags | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(current, parts[i].c_str(), partFlags, 0644);
        // With create set, missing folders along the way are made, and the last part is made only
        // when the caller asked for a folder. EEXIST counts as success, since another process may
        // have made the same folder meanwhile.
        if (next < 0 && errno == ENOENT && create && (!last || (flags & O_DIRECTORY) != 0)) {
            if (mkdirat(current, parts[i].c_str(), 0755) == 0 || errno == EEXIST)
                next = openat(current, parts[i].c_str(), partFlags, 0644);
        }
        // Kept before fstatat and close can overwrite errno; it only matters when next is
        // negative, which ends the loop.
        int error = errno;
        // O_DIRECTORY with O_NOFOLLOW words a link on the way as "not a folder".
        struct stat info;
        if (next < 0 && error == ENOTDIR &&
            fstatat(current, parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            error = ELOOP;
        }
        // The previous step is closed whether or not this one worked, so at most one descriptor of
        // the walk stays open.
        close(current);
        current = next;
        errno = error;
    }
    if (current < 0)
        errno = RefusalErrno(errno);
    return current;
}

}  // namespace

int OpenBeneathByWalk(int folder, const std::vector<std::string>& parts, int flags,
                      bool createFolders) {
    return OpenByWalkImpl(folder, parts, flags, createFolders);
}

// With no parts the folder itself is opened again, with O_CREAT removed since there is no name to
// create. Otherwise openat2 resolves the whole joined name at once, refusing any step that leaves
// the folder or meets a link.
int OpenBeneath(int folder, const std::vector<std::string>& parts, int flags, bool createFolders) {
    if (parts.empty()) {
        // The folder itself, opened anew with the flags asked for.
        return openat(folder, ".", (flags & ~O_CREAT) | O_CLOEXEC);
    }
    // Making folders takes a step per part anyway.
    if (createFolders)
        return OpenBeneathByWalk(folder, parts, flags, true);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode without O_CREAT, so the mode is given only when the flags
    // create.
    how.mode = (flags & O_CREAT) != 0 ? 0644 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string joined = Joined(parts);
    const int fd = static_cast<int>(syscall(SYS_openat2, folder, joined.c_str(), &how, sizeof how));
    if (fd >= 0)
        return fd;
    // Kernels before 5.6 lack openat2 (and some sandboxes refuse it): the walk gives the same.
    if (errno == ENOSYS || errno == EPERM)
        return OpenBeneathByWalk(folder, parts, flags, false);
    errno = RefusalErrno(errno);
    return -1;
}

}  // namespace posix

void CloseNativeHandle(intptr_t handle) {
    if (handle >= 0)
        close(static_cast<int>(handle));
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;

// A leaf is a single name directly inside the folder: not empty, not "." or "..", and without
// either separator.
bool IsLeaf(std::string_view leaf) {
    return !leaf.empty() && leaf != "." && leaf != ".." &&
           leaf.find_first_of("\\/") == std::string_view::npos;
}

// Records the translated code as the last error and returns it, so callers can record and return
// in one step.
uint32_t ErrorOf(int error) {
    SetLastError(Win32ErrorFromErrno(error));
    return GetLastError();
}

int Descriptor(intptr_t handle) {
    return static_cast<int>(handle);
}

// The handle is set to -1 before the old descriptor is closed, so it never holds a closed
// descriptor.
void CloseHandle(intptr_t& handle) {
    CloseNativeHandle(std::exchange(handle, -1));
}

// The folder a name's last part lies in, and that part.
struct Parent {
    int fd = -1;
    std::string leaf;
    ~Parent() {
        if (fd >= 0)
            close(fd);
    }
};

// For "a/b/c" the leaf is "c" and "a/b" is opened as the parent. For "c" the part list is empty
// and the folder itself is opened again. A name with ".." sets EACCES and an empty name EINVAL.
bool OpenParent(int folder, std::string_view relativeName, Parent& parent) {
    std::optional<std::vector<std::string>> parts = posix::SplitRelativeName(relativeName);
    if (!parts || parts->empty()) {
        errno = parts ? EINVAL : EACCES;
        return false;
    }
    parent.leaf = std::move(parts->back());
    parts->pop_back();
    parent.fd = posix::OpenBeneath(folder, *parts, kFolderFlags, false);
    return parent.fd >= 0;
}

FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// AT_SYMLINK_NOFOLLOW looks at a link itself, so a link at the leaf yields its own identity, not
// its target's.
std::optional<FileIdentity> IdentityAt(int folder, const std::string& leaf) {
    struct stat info;
    if (fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

// RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST. EINVAL or ENOSYS means
// the file system or kernel lacks the flag, and only then does the code fall back to looking
// first.
bool RenameAt(int folder, const std::string& from, const std::string& to, bool replace) {
    if (replace)
        return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot refuse the replacement itself: look first.
    struct stat info;
    if (fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

}  // namespace

// Folder --------------------------------------------------------------------------------------

bool Folder::IsOpen() const {
    return handle_ >= 0;
}

// The old handle is closed first, so a failed open leaves the folder closed; an empty path opens
// the current folder.
uint32_t Folder::Open(const std::string& path, bool create) {
    CloseHandle(handle_);
    if (create) {
        if (uint32_t error = CreateFolders(path))
            return error;
    }
    const int fd = open(path.empty() ? "." : path.c_str(), kFolderFlags | O_CLOEXEC);
    if (fd < 0)
        return ErrorOf(errno);
    handle_ = fd;
    path_ = path;
    return kErrorSuccess;
}

// The old handle is closed only after the new one is open, so a failure keeps the folder as it
// was. A name with ".." fails with access denied, and an empty name opens the parent folder again.
uint32_t Folder::OpenBeneath(const Folder& parent, std::string_view relativeName, bool create) {
    std::optional<std::vector<std::string>> parts = posix::SplitRelativeName(relativeName);
    if (!parts)
        return ErrorOf(EACCES);
    const int fd = posix::OpenBeneath(Descriptor(parent.handle_), *parts, kFolderFlags, create);
    if (fd < 0)
        return ErrorOf(errno);
    CloseHandle(handle_);
    handle_ = fd;
    path_ = parent.PathOf(relativeName);
    return kErrorSuccess;
}

std::string Folder::PathOf(std::string_view relativeName) const {
    if (relativeName.empty())
        return path_;
    // A folder given with its trailing separator (the private temporary folder) gets no second.
    if (path_.empty() || path_.back() == '/')
        return path_ + NativeRelativeName(relativeName);
    return JoinPath(path_, relativeName);
}

// True for anything at the name, a link included, since the leaf is looked up without following
// it.
bool Folder::Contains(std::string_view relativeName) const {
    Parent parent;
    if (!OpenParent(Descriptor(handle_), relativeName, parent))
        return false;
    return IdentityAt(parent.fd, parent.leaf).has_value();
}

// Answers false only when the name is absent or opens as a regular file that IsProgram accepts. A
// non-leaf name, a failed lookup other than ENOENT, or an entry that will not open as a regular
// file all count as holding something other than a program.
bool Folder::HoldsNonProgram(std::string_view leaf) const {
    if (!IsLeaf(leaf))
        return true;
    struct stat info;
    if (fstatat(Descriptor(handle_), std::string(leaf).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno != ENOENT;
    OpenedFile file;
    return file.OpenBeneath(*this, leaf) != kErrorSuccess || !file.IsProgram();
}

// Without AT_REMOVEDIR, unlinkat removes files and links but fails on a folder.
uint32_t Folder::RemoveFile(std::string_view leaf) const {
    if (!IsLeaf(leaf))
        return ErrorOf(EINVAL);
    if (unlinkat(Descriptor(handle_), std::string(leaf).c_str(), 0) != 0)
        return ErrorOf(errno);
    return kErrorSuccess;
}

uint32_t Folder::RenameOver(std::string_view from, std::string_view to) const {
    if (!IsLeaf(from) || !IsLeaf(to))
        return ErrorOf(EINVAL);
    if (!RenameAt(Descriptor(handle_), std::string(from), std::string(to), true))
        return ErrorOf(errno);
    // The folder is synced so that the new name reaches the disk; a failed sync does not fail the
    // rename.
    Sync();
    return kErrorSuccess;
}

uint32_t Folder::RenameNoReplace(std::string_view from, std::string_view to) const {
    if (!IsLeaf(from) || !IsLeaf(to))
        return ErrorOf(EINVAL);
    if (!RenameAt(Descriptor(handle_), std::string(from), std::string(to), false))
        return ErrorOf(errno);
    return kErrorSuccess;
}

LinkOutcome Folder::Link(std::string_view existing, std::string_view newName) const {
    if (!IsLeaf(existing) || !IsLeaf(newName)) {
        ErrorOf(EINVAL);
        return LinkOutcome::kFailed;
    }
    // No AT_SYMLINK_FOLLOW: a link at the name gets a second name itself, never its target.
    if (linkat(Descriptor(handle_), std::string(existing).c_str(), Descriptor(handle_),
               std::string(newName).c_str(), 0) == 0) {
        return LinkOutcome::kLinked;
    }
    const int error = errno;
    ErrorOf(error);
    // These three errors become kUnsupported and every other one kFailed; the last error is
    // recorded either way.
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ? LinkOutcome::kUnsupported
                                                                     : LinkOutcome::kFailed;
}

uint32_t Folder::Sync() const {
    return fsync(Descriptor(handle_)) == 0 ? kErrorSuccess : ErrorOf(errno);
}

std::optional<uint64_t> Folder::AvailableSpace() const {
    struct statvfs info;
    if (fstatvfs(Descriptor(handle_), &info) != 0)
        return std::nullopt;
    // Multiplies the blocks free to unprivileged users by the fragment size: 1000 blocks of 4096
    // bytes give 4,096,000.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// Creating entries needs both write and search permission, hence W_OK | X_OK, checked with the
// effective ids. A folder with no write bit at all is refused before that check.
bool Folder::IsWritable() const {
    struct stat info;
    if (fstat(Descriptor(handle_), &info) != 0 || (info.st_mode & 0222) == 0)
        return false;
    // The open folder itself, whatever its path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(handle_);
    return faccessat(AT_FDCWD, self.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

uint32_t Folder::MakeCurrent() const {
    return fchdir(Descriptor(handle_)) == 0 ? kErrorSuccess : ErrorOf(errno);
}

// OpenedFile ----------------------------------------------------------------------------------

namespace {

// Keeps `fd` when it is a regular file, made blocking again; a FIFO was opened without
// blocking so that it could not hold the open.
uint32_t AdoptRegularFile(int fd, intptr_t& handle) {
    if (fd < 0)
        return ErrorOf(errno);
    struct stat info;
    // F_SETFL with 0 clears O_NONBLOCK. Any failure closes the new descriptor and reports access
    // denied, leaving the handle already held untouched.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return ErrorOf(EACCES);
    }
    CloseHandle(handle);
    handle = fd;
    return kErrorSuccess;
}

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

uint32_t OpenedFile::Open(const std::string& path) {
    if (uint32_t error = AdoptRegularFile(open(path.c_str(), kReadFlags | O_CLOEXEC), handle_))
        return error;
    path_ = path;
    return kErrorSuccess;
}

// ".." is refused with access denied and an empty name with EINVAL, since a file name is required.
uint32_t OpenedFile::OpenBeneath(const Folder& folder, std::string_view relativeName) {
    std::optional<std::vector<std::string>> parts = posix::SplitRelativeName(relativeName);
    if (!parts || parts->empty())
        return ErrorOf(parts ? EINVAL : EACCES);
    const int fd = posix::OpenBeneath(Descriptor(folder.native()), *parts, kReadFlags, false);
    if (uint32_t error = AdoptRegularFile(fd, handle_))
        return error;
    path_ = folder.PathOf(relativeName);
    return kErrorSuccess;
}

// Returns 0 when fstat fails, the same as for an empty file.
uint64_t OpenedFile::Size() const {
    struct stat info;
    return fstat(Descriptor(handle_), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

FileIdentity OpenedFile::Identity() const {
    struct stat info;
    return fstat(Descriptor(handle_), &info) == 0 ? IdentityOf(info) : FileIdentity{};
}

// Loops over short reads and retries EINTR; reaching the end early fails. Reading 100 bytes at
// offset 950 of a 1000-byte file gets 50, then 0, and returns false.
bool OpenedFile::ReadAt(uint64_t offset, void* into, size_t size) const {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = pread(Descriptor(handle_), bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

std::optional<std::string> OpenedFile::ReadAll(uint64_t limit) const {
    return posix::ReadAllFrom(Descriptor(handle_), limit);
}

bool OpenedFile::IsProgram() const {
    return posix::KindOfDescriptor(Descriptor(handle_)) != FileKind::kOther;
}

bool OpenedFile::IsElfProgram() const {
    return posix::KindOfDescriptor(Descriptor(handle_)) == FileKind::kElfProgram;
}

bool OpenedFile::IsPrivateToUser() const {
    struct stat info;
    if (fstat(Descriptor(handle_), &info) != 0)
        return false;
    // Private means owned by root or the effective user, with neither group nor others allowed to
    // write.
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & 022) == 0;
}

bool OpenedFile::AddExecutePermission() const {
    struct stat info;
    if (fstat(Descriptor(handle_), &info) != 0)
        return false;
    // Shifting each read bit right by two lands it on the execute bit of the same class, so 0644
    // becomes 0755 and 0600 becomes 0700. fchmod is skipped when nothing changes.
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    return wanted == mode || fchmod(Descriptor(handle_), wanted) == 0;
}

bool OpenedFile::Sync() const {
    return fsync(Descriptor(handle_)) == 0;
}

uint32_t OpenedFile::RenameTo(const Folder& folder, std::string_view from, std::string_view to,
                              bool replace) {
    if (!IsLeaf(from) || !IsLeaf(to))
        return ErrorOf(EINVAL);
    const int fd = Descriptor(folder.native());
    const std::string source(from);
    const std::string target(to);
    // The leaf must have this file's device and inode before the rename, and the target is checked
    // again after it.
    if (IdentityAt(fd, source) != Identity())
        return ErrorOf(ENOENT);
    if (!RenameAt(fd, source, target, replace))
        return ErrorOf(errno);
    // Swapped in between the look and the rename: what now has the name is not ours to keep.
    if (IdentityAt(fd, target) != Identity()) {
        unlinkat(fd, target.c_str(), 0);
        return ErrorOf(ENOENT);
    }
    // Syncs the folder so the rename reaches the disk; the display path then follows the new name.
    folder.Sync();
    path_ = folder.PathOf(target);
    return kErrorSuccess;
}

}  // namespace platform
