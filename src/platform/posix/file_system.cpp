#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/user_folders.h"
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

std::string PrivateTempFolder() {
    const std::string cached =
        posix::XdgFolder("XDG_CACHE_HOME", "/.cache") + "/quendlegamestarter/tmp";
    if (posix::MakePrivateFolder(cached))
        return cached + "/";
    std::string unique = TempFolder() + "quendlegamestarter-XXXXXX";
    if (mkdtemp(unique.data()) != nullptr)
        return unique + "/";
    SetLastErrorFromErrno();
    return "";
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

bool HoldsNonProgram(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno != ENOENT;
    int fd = OpenRegularFile(path);
    if (fd < 0)
        return true;
    char start[4] = {};
    ssize_t n;
    do {
        n = read(fd, start, sizeof start);
    } while (n < 0 && errno == EINTR);
    close(fd);
    const auto startsWith = [&](const char* magic, ssize_t length) {
        return n >= length && std::memcmp(start, magic, static_cast<size_t>(length)) == 0;
    };
    return !(startsWith("\x7f"
                        "ELF",
                        4) ||
             startsWith("MZ", 2) || startsWith("#!", 2));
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
