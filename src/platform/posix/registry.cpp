#include "platform/registry.h"
#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/deployment.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/protected_path.h"
#include "platform/posix/user_folders.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

using nlohmann::json;

std::string DataHome() {
    return posix::XdgFolder("XDG_DATA_HOME", "/.local/share");
}

const char* StoreFileName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::kClassesRoot:
            return "HKCR.json";
        case RegistryRoot::kLocalMachine:
            return "HKLM.json";
        case RegistryRoot::kUsers:
            return "HKU.json";
        case RegistryRoot::kCurrentUser:
            break;
    }
    return "HKCU.json";
}

enum class StoreState { kMissing, kUnreadable, kRead, kMalformed, kForeign };

// Larger stores are refused: the starter writes a few values, never megabytes.
constexpr size_t kStoreSizeLimit = 16 * 1024 * 1024;

StoreState IgnoredStore(const std::string& path, const char* reason,
                        StoreState state = StoreState::kMissing) {
    std::fprintf(stderr, "quendlegamestarter: registry store %s %s; ignored\n", path.c_str(),
                 reason);
    return state;
}

struct Store {
    StoreState state = StoreState::kMissing;
    nlohmann::json doc;
    std::optional<mode_t> mode;  // of the file read
};

// Reads the root's file `name` beneath the held folder; `path` names it in messages.
Store ReadStore(const Folder& folder, const std::string& path, const char* name) {
    Store store;
    OpenedFile file;
    // Never through a link, and a FIFO put in the store's place cannot hold the open.
    if (const uint32_t error = file.OpenBeneath(folder, name)) {
        if (error == kErrorFileNotFound || error == kErrorPathNotFound)
            return store;
        struct stat info;
        if (fstatat(static_cast<int>(folder.native()), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(info.st_mode)) {
            store.state = IgnoredStore(path, "is not a regular file");
            return store;
        }
        SetLastError(error);
        store.state = StoreState::kUnreadable;
        return store;
    }
    // Another user's values would choose the programs this user's runs start.
    if (!file.IsPrivateToUser()) {
        store.state = IgnoredStore(path, "may be changed by other users", StoreState::kForeign);
        return store;
    }
    std::optional<std::string> text = file.ReadAll(kStoreSizeLimit);
    if (!text) {
        store.state = GetLastError() == kErrorFileTooLarge
                          ? IgnoredStore(path, "is larger than 16 MiB")
                          : StoreState::kUnreadable;
        return store;
    }
    struct stat info;
    if (fstat(static_cast<int>(file.native()), &info) == 0)
        store.mode = info.st_mode & 07777;
    store.doc = json::parse(*text, nullptr, false);
    if (store.doc.is_discarded() || !store.doc.is_object()) {
        std::fprintf(stderr,
                     "quendlegamestarter: registry store %s is not a JSON object; ignored\n",
                     path.c_str());
        store.state = StoreState::kMalformed;
        return store;
    }
    store.state = StoreState::kRead;
    return store;
}

// The member whose name equals `name` case-insensitively, or nullptr.
template <typename Json>
Json* FindNoCase(Json& object, const std::string& name) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (EqualsNoCase(it.key(), name))
            return &it.value();
    }
    return nullptr;
}

// The spelling already in the store, so that a write never adds a second key that differs only
// in letter case.
std::string StoredName(const json& object, const std::string& name) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (EqualsNoCase(it.key(), name))
            return it.key();
    }
    return name;
}

// Writes `text` beside the root's file `name` in the held folder, flushes it to disk and renames
// it over `name`; the old file's mode is kept (`mode`), but never writable by others.
uint32_t ReplaceFileAtomically(const Folder& folder, const char* name, const std::string& text,
                               std::optional<mode_t> mode) {
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        std::string(name) + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = openat(static_cast<int>(folder.native()), temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return SetLastErrorFromErrno();
    // A store others may write would be ignored by every later read.
    if (mode)
        fchmod(fd, *mode & ~mode_t{022});
    uint32_t error = posix::WriteFully(fd, text);
    if (error == kErrorSuccess && fsync(fd) != 0)
        error = Win32ErrorFromErrno(errno);
    close(fd);
    if (error == kErrorSuccess)
        error = folder.RenameOver(temp, name);
    if (error != kErrorSuccess) {
        folder.RemoveFile(temp);
        SetLastError(error);
    }
    return error;
}

// Serialises every writer of the store's folder (the starter and game installers alike, as the
// README asks of them), so that two read-modify-write cycles never lose a value.
class FolderLock {
public:
    explicit FolderLock(const Folder& folder)
        : fd_(openat(static_cast<int>(folder.native()), kRegistryLockName,
                     O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)) {
        int rc = -1;
        while (fd_ >= 0 && (rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (fd_ < 0 || rc != 0)
            error_ = SetLastErrorFromErrno();
    }
    ~FolderLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // 0 when held, else the Windows error number.
    uint32_t error() const { return error_; }

private:
    int fd_;
    uint32_t error_ = kErrorSuccess;
};

// Makes each missing folder of `path`, private from the start.
uint32_t MakeMissingFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return SetLastErrorFromErrno();
        if (slash == std::string::npos)
            return kErrorSuccess;
    }
}

// Opens the folder at `path` when it is protected (CheckPathProtection) and nobody else may
// write it, sticky or not: others could put store files in it. What is opened is the folder
// that was checked.
PathProtection OpenCheckedFolder(const std::string& path, Folder& out) {
    int checked = -1;
    PathProtection protection = posix::CheckPathProtectionKeeping(path, checked);
    if (checked < 0)
        return protection;
    struct stat info;
    struct stat opened;
    Folder folder;
    if (fstat(checked, &info) != 0) {
        SetLastErrorFromErrno();
        protection.outcome = PathProtection::kUnresolved;
    } else if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        SetLastErrorFromErrno();
        protection.outcome = PathProtection::kUnresolved;
    } else if ((info.st_mode & 022) != 0) {
        SetLastError(kErrorAccessDenied);
        protection.outcome = PathProtection::kOpenToOthers;
    } else if (folder.Open(protection.resolved) != kErrorSuccess) {
        protection.outcome = PathProtection::kUnresolved;
    } else if (fstat(static_cast<int>(folder.native()), &opened) != 0 ||
               opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
        // Only this user or the administrator could have swapped it, but it is not what was
        // checked.
        SetLastError(kErrorAccessDenied);
        protection.outcome = PathProtection::kUnresolved;
    } else {
        out = std::move(folder);
    }
    close(checked);
    return protection;
}

// A removed folder that is still held takes no new files: it is opened anew.
bool StillThere(const Folder& folder) {
    struct stat info;
    return fstat(static_cast<int>(folder.native()), &info) == 0 && info.st_nlink > 0;
}

// The store's folder, held open for the run from its first use: opened (with `create`, made
// first) when none is held, or when the deployment names another folder. nullptr with the last
// error set when it is missing or refused; `outcome` tells which.
std::shared_ptr<const Folder> StoreFolder(bool create, PathProtection& outcome) {
    static std::mutex mutex;
    static std::string heldPath;
    static std::shared_ptr<const Folder> held;
    const std::string path = RegistryFolder();
    std::lock_guard<std::mutex> lock(mutex);
    if (held && heldPath == path && StillThere(*held)) {
        outcome = {PathProtection::kProtected, held->path()};
        return held;
    }
    held.reset();
    if (create && MakeMissingFolders(path) != kErrorSuccess) {
        outcome = {};
        return nullptr;
    }
    auto folder = std::make_shared<Folder>();
    outcome = OpenCheckedFolder(path, *folder);
    if (outcome.outcome != PathProtection::kProtected)
        return nullptr;
    heldPath = path;
    held = std::move(folder);
    return held;
}

// The held folder for a read or a write; a refused folder is reported on stderr.
std::shared_ptr<const Folder> UsableStoreFolder(bool create) {
    PathProtection outcome;
    std::shared_ptr<const Folder> folder = StoreFolder(create, outcome);
    if (outcome.outcome == PathProtection::kOpenToOthers) {
        std::fprintf(stderr,
                     "quendlegamestarter: registry folder %s may be changed by other users; "
                     "ignored\n",
                     RegistryFolder().c_str());
        SetLastError(kErrorAccessDenied);
    }
    return folder;
}

}  // namespace

std::string RegistryFolder() {
    const std::string& configured = CurrentDeployment().registryDir;
    if (!configured.empty())
        return configured;
    return DataHome() + "/quendlegamestarter/registry";
}

std::string RegistryStorePath(RegistryRoot root) {
    return RegistryFolder() + "/" + StoreFileName(root);
}

PathProtection PrepareRegistryStore() {
    PathProtection outcome;
    // The default folder is made at the first write.
    if (CurrentDeployment().registryDir.empty()) {
        outcome.outcome = PathProtection::kProtected;
        return outcome;
    }
    StoreFolder(true, outcome);
    return outcome;
}

std::optional<std::string> RegistryQueryString(RegistryRoot root, const std::string& keyPath,
                                               const std::string& valueName, RegistryView) {
    std::shared_ptr<const Folder> folder = UsableStoreFolder(false);
    if (!folder)
        return std::nullopt;
    Store store = ReadStore(*folder, RegistryStorePath(root), StoreFileName(root));
    if (store.state != StoreState::kRead)
        return std::nullopt;
    const json* key = FindNoCase(std::as_const(store.doc), keyPath);
    if (key == nullptr || !key->is_object())
        return std::nullopt;
    const json* value = FindNoCase(*key, valueName);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

bool RegistryMayWrite(RegistryRoot root, RegistryView) {
    std::shared_ptr<const Folder> folder = UsableStoreFolder(false);
    OpenedFile file;
    if (!folder || file.OpenBeneath(*folder, StoreFileName(root)) != kErrorSuccess ||
        !file.IsPrivateToUser()) {
        return false;
    }
    // A file nobody may write counts as read-only even for the superuser.
    struct stat info;
    if (fstat(static_cast<int>(file.native()), &info) != 0 || (info.st_mode & 0222) == 0)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(file.native());
    return faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0;
}

uint32_t RegistrySetString(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, const std::string& value, RegistryView) {
    std::shared_ptr<const Folder> folder = UsableStoreFolder(true);
    if (!folder)
        return GetLastError();
    FolderLock lock(*folder);
    if (lock.error() != kErrorSuccess)
        return lock.error();
    Store store = ReadStore(*folder, RegistryStorePath(root), StoreFileName(root));
    // Never replace a file whose content could not be understood, nor another user's.
    switch (store.state) {
        case StoreState::kUnreadable:
            return GetLastError();
        case StoreState::kMalformed:
            return kErrorInvalidData;
        case StoreState::kForeign:
            SetLastError(kErrorAccessDenied);
            return kErrorAccessDenied;
        case StoreState::kMissing:
            store.doc = json::object();
            break;
        case StoreState::kRead:
            break;
    }
    json& doc = store.doc;
    json& key = doc[StoredName(doc, keyPath)];
    if (!key.is_object())
        key = json::object();
    json& stored = key[StoredName(key, valueName)];
    // An unchanged value leaves the file as it is: no write can undo anyone else's.
    if (stored.is_string() && stored.get<std::string>() == value)
        return kErrorSuccess;
    stored = value;
    return ReplaceFileAtomically(*folder, StoreFileName(root),
                                 doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
                                 store.mode);
}

}  // namespace platform
