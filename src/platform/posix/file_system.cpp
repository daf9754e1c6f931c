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

std::string NativeRelativeName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::string JoinPath(std::string_view folder, std::string_view relativeName) {
    return std::string(folder) + "/" + NativeRelativeName(relativeName);
}

bool IsContainedRelativeName(std::string_view name) {
    const std::string path = NativeRelativeName(name);
    // A leading separator stays inside too: JoinPath puts the folder in front of it.
    if (path.empty() || path.find(':') != std::string::npos)
        return false;
    bool anyPart = false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string_view part(path.data() + start, end - start);
        if (part == "..")
            return false;
        anyPart = anyPart || (!part.empty() && part != ".");
        start = end + 1;
    }
    return anyPart;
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

PathProtection CheckPathProtection(const std::string& path) {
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
            close(fd);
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

std::string PrivateTempFolder() {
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

namespace {

enum class FileKind { kOther, kElfProgram, kWindowsProgram, kScript };

ssize_t ReadAt(int fd, off_t offset, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = pread(fd, buffer, size, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

FileKind KindOf(int fd) {
    // Large enough for the ELF64 header and the DOS header's e_lfanew at 0x3c.
    unsigned char header[64] = {};
    const ssize_t n = ReadAt(fd, 0, header, sizeof header);
    if (n >= 2 && header[0] == '#' && header[1] == '!')
        return FileKind::kScript;
    if (n >= 6 && std::memcmp(header,
                              "\x7f"
                              "ELF",
                              4) == 0) {
        const unsigned elfClass = header[4], byteOrder = header[5];
        const ssize_t headerSize = elfClass == 1 ? 52 : elfClass == 2 ? 64 : 0;
        const bool complete =
            headerSize != 0 && n >= headerSize && (byteOrder == 1 || byteOrder == 2);
        return complete ? FileKind::kElfProgram : FileKind::kOther;
    }
    if (n == sizeof header && header[0] == 'M' && header[1] == 'Z') {
        const uint32_t peOffset = header[0x3c] | header[0x3d] << 8 | header[0x3e] << 16 |
                                  static_cast<uint32_t>(header[0x3f]) << 24;
        char signature[4];
        if (ReadAt(fd, static_cast<off_t>(peOffset), signature, sizeof signature) == 4 &&
            std::memcmp(signature, "PE\0\0", 4) == 0) {
            return FileKind::kWindowsProgram;
        }
    }
    return FileKind::kOther;
}

// The kind of the regular file at `path` (never through a link); nullopt for anything else.
std::optional<FileKind> KindOfRegularFile(const std::string& path) {
    int fd = OpenRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    const FileKind kind = KindOf(fd);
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
