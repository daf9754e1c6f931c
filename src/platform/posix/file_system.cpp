#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/descriptor.h"
#include "platform/posix/protected_path.h"
#include "platform/posix/user_folders.h"
#include "platform/program_kind.h"
#include "platform/win32_error.h"

namespace platform {

bool IsAbsolutePath(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

std::string TempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

namespace {

// Only its owner, the administrator or this user, can change it; a folder that others may
// write is fine when sticky, for there they can neither remove nor rename what is not theirs.
bool OnlyOwnerMayChange(const struct stat& info) {
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return false;
    return (info.st_mode & 022) == 0 || (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0);
}

PathProtection Unresolved() {
    SetLastErrorFromErrno();
    return {};
}

}  // namespace

namespace posix {

PathProtection CheckPathProtectionKeeping(const std::string& path, int& checked) {
    checked = -1;
    char* canonical = realpath(path.c_str(), nullptr);
    if (canonical == nullptr)
        return Unresolved();
    PathProtection result;
    result.resolved = canonical;
    std::free(canonical);
    // Each part is opened below the one checked before it, without following links: a part
    // swapped since the path was resolved is looked at as it is now.
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 1; fd >= 0;) {
        struct stat info;
        if (fstat(fd, &info) != 0) {
            close(fd);
            return Unresolved();
        }
        if (S_ISLNK(info.st_mode) || !OnlyOwnerMayChange(info)) {
            close(fd);
            SetLastError(kErrorAccessDenied);
            result.outcome = PathProtection::kOpenToOthers;
            return result;
        }
        if (start >= result.resolved.size()) {
            checked = fd;
            result.outcome = PathProtection::kProtected;
            return result;
        }
        size_t end = result.resolved.find('/', start);
        if (end == std::string::npos)
            end = result.resolved.size();
        const std::string part = result.resolved.substr(start, end - start);
        const int next = openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        start = end + 1;
    }
    return Unresolved();
}

}  // namespace posix

PathProtection CheckPathProtection(const std::string& path) {
    int checked = -1;
    PathProtection result = posix::CheckPathProtectionKeeping(path, checked);
    if (checked >= 0)
        close(checked);
    return result;
}

namespace {

// The content of the regular file open (O_PATH) at `checked`, read through a descriptor of that
// very file: /proc/self/fd reaches the inode, whatever its names are by now.
std::optional<std::string> ReadCheckedFile(int checked, uint64_t limit) {
    struct stat info;
    if (fstat(checked, &info) != 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return std::nullopt;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(checked);
    const int fd = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    struct stat opened;
    std::optional<std::string> content;
    if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
        SetLastError(kErrorAccessDenied);
    else
        content = posix::ReadAllFrom(fd, limit);
    close(fd);
    return content;
}

}  // namespace

ProtectedFileContent ReadProtectedFile(const std::string& path, uint64_t limit) {
    ProtectedFileContent result;
    int checked = -1;
    result.protection = posix::CheckPathProtectionKeeping(path, checked);
    if (checked >= 0) {
        result.content = ReadCheckedFile(checked, limit);
        close(checked);
    }
    if (!result.content)
        result.error = GetLastError();
    return result;
}

namespace {

// `folder` with links resolved and a trailing "/", when nobody else can change it or swap it.
std::optional<std::string> ProtectedFolder(const std::string& folder) {
    const PathProtection protection = CheckPathProtection(folder);
    if (protection.outcome != PathProtection::kProtected)
        return std::nullopt;
    return protection.resolved == "/" ? "/" : protection.resolved + "/";
}

// A new private folder under `parent`, when nobody else can swap it.
std::optional<std::string> NewProtectedFolder(const std::string& parent) {
    std::string unique = parent + "quendlegamestarter-XXXXXX";
    if (mkdtemp(unique.data()) == nullptr) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    std::optional<std::string> folder = ProtectedFolder(unique);
    if (!folder)
        rmdir(unique.c_str());
    return folder;
}

}  // namespace

std::string PrivateDownloadFolder() {
    const std::string cached =
        posix::XdgFolder("XDG_CACHE_HOME", "/.cache") + "/quendlegamestarter/tmp";
    std::optional<std::string> folder;
    if (posix::MakePrivateFolder(cached))
        folder = ProtectedFolder(cached);
    if (!folder)
        folder = NewProtectedFolder(TempFolder());
    if (!folder && TempFolder() != "/tmp/")
        folder = NewProtectedFolder("/tmp/");
    return folder.value_or("");
}

bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

bool ChangeCurrentFolder(const std::string& path) {
    if (chdir(path.c_str()) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

namespace {

// Opens a regular file for reading without following a final symbolic link and without
// blocking on a FIFO; -1 otherwise.
int OpenRegularFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace posix {

FileKind KindOfDescriptor(int fd) {
    return KindOfFile([fd](uint64_t offset, void* buffer, size_t size) -> long long {
        ssize_t n;
        do {
            n = pread(fd, buffer, size, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        return n;
    });
}

}  // namespace posix

namespace {

// The kind of the regular file at `path` (never through a link); nullopt for anything else.
std::optional<FileKind> KindOfRegularFile(const std::string& path) {
    int fd = OpenRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    const FileKind kind = posix::KindOfDescriptor(fd);
    close(fd);
    return kind;
}

}  // namespace

bool HoldsNonProgram(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno != ENOENT;
    return KindOfRegularFile(path).value_or(FileKind::kOther) == FileKind::kOther;
}

bool IsElfProgram(const std::string& path) {
    return KindOfRegularFile(path) == FileKind::kElfProgram;
}

bool AddExecutePermission(const std::string& path) {
    // Through the descriptor: a name swapped for a link meanwhile cannot redirect the change.
    int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (ok) {
        const mode_t mode = info.st_mode & 07777;
        const mode_t wanted = mode | ((mode & 0444) >> 2);
        ok = wanted == mode || fchmod(fd, wanted) == 0;
    }
    close(fd);
    return ok;
}

LinkOutcome LinkFile(const std::string& existing, const std::string& newName) {
    if (link(existing.c_str(), newName.c_str()) == 0)
        return LinkOutcome::kLinked;
    const int error = errno;
    SetLastErrorFromErrno();
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ? LinkOutcome::kUnsupported
                                                                     : LinkOutcome::kFailed;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        SetLastErrorFromErrno();
        return false;
    }
    // The file system cannot refuse the replacement itself; look first. Someone who may create
    // names in the folder can slip one in between, but could as well replace the file.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        SetLastErrorFromErrno();
        return false;
    }
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

namespace {

bool SyncOpened(const std::string& path, int flags) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    bool synced = fsync(fd) == 0;
    if (!synced)
        SetLastErrorFromErrno();
    close(fd);
    return synced;
}

bool MayWrite(const std::string& path, int access, bool wantFolder) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) != wantFolder)
        return false;
    return (info.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path.c_str(), access, AT_EACCESS) == 0;
}

}  // namespace

bool SyncFile(const std::string& path) {
    return SyncOpened(path, O_NOFOLLOW);
}

bool SyncFolder(const std::string& path) {
    return SyncOpened(path.empty() ? "." : path, O_DIRECTORY);
}

bool IsWritableFolder(const std::string& path) {
    return MayWrite(path, W_OK | X_OK, true);
}

bool IsWritableFile(const std::string& path) {
    return MayWrite(path, W_OK, false);
}

}  // namespace platform
