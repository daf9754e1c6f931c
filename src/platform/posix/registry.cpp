#include "platform/registry.h"
#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/deployment.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/posix/descriptor.h"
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

enum class StoreState { kMissing, kUnreadable, kRead, kMalformed };

// Larger stores are refused: the starter writes a few values, never megabytes.
constexpr size_t kStoreSizeLimit = 16 * 1024 * 1024;

StoreState IgnoredStore(const std::string& path, const char* reason) {
    std::fprintf(stderr, "quendlegamestarter: registry store %s %s; ignored\n", path.c_str(),
                 reason);
    return StoreState::kMissing;
}

StoreState ReadStore(const std::string& path, json& doc) {
    // Non-blocking so that a FIFO put in the store's place cannot hold the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return StoreState::kMissing;
        SetLastErrorFromErrno();
        return StoreState::kUnreadable;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return IgnoredStore(path, "is not a regular file");
    }
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kStoreSizeLimit)
            break;
    }
    if (n < 0)
        SetLastErrorFromErrno();
    close(fd);
    if (n < 0)
        return StoreState::kUnreadable;
    if (text.size() > kStoreSizeLimit)
        return IgnoredStore(path, "is larger than 16 MiB");
    doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        std::fprintf(stderr,
                     "quendlegamestarter: registry store %s is not a JSON object; ignored\n",
                     path.c_str());
        return StoreState::kMalformed;
    }
    return StoreState::kRead;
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

// Writes `text` beside `path`, flushes it to disk and renames it over `path`.
uint32_t ReplaceFileAtomically(const std::string& path, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return SetLastErrorFromErrno();
    struct stat old;
    if (stat(path.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    uint32_t error = posix::WriteFully(fd, text);
    if (error == kErrorSuccess && fsync(fd) != 0)
        error = Win32ErrorFromErrno(errno);
    if (error != kErrorSuccess)
        SetLastError(error);
    close(fd);
    if (error == kErrorSuccess && rename(temp.c_str(), path.c_str()) != 0)
        error = SetLastErrorFromErrno();
    if (error != kErrorSuccess) {
        unlink(temp.c_str());
        return error;
    }
    std::string folder = path.substr(0, path.rfind('/'));
    int dirFd = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return kErrorSuccess;
}

// Serialises every writer of the store's folder (the starter and game installers alike, as the
// README asks of them), so that two read-modify-write cycles never lose a value.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(open((folder + "/" + kRegistryLockName).c_str(),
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

std::optional<std::string> RegistryQueryString(RegistryRoot root, const std::string& keyPath,
                                               const std::string& valueName, RegistryView) {
    json doc;
    if (ReadStore(RegistryStorePath(root), doc) != StoreState::kRead)
        return std::nullopt;
    const json* key = FindNoCase(std::as_const(doc), keyPath);
    if (key == nullptr || !key->is_object())
        return std::nullopt;
    const json* value = FindNoCase(*key, valueName);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

bool RegistryMayWrite(RegistryRoot root, RegistryView) {
    return IsWritableFile(RegistryStorePath(root));
}

uint32_t RegistrySetString(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, const std::string& value, RegistryView) {
    const std::string folder = RegistryFolder();
    if (uint32_t error = CreateFolders(folder))
        return error;
    FolderLock lock(folder);
    if (lock.error() != kErrorSuccess)
        return lock.error();
    const std::string path = RegistryStorePath(root);
    json doc = json::object();
    // Never replace a file whose content could not be understood.
    switch (ReadStore(path, doc)) {
        case StoreState::kUnreadable:
            return GetLastError();
        case StoreState::kMalformed:
            return kErrorInvalidData;
        case StoreState::kMissing:
        case StoreState::kRead:
            break;
    }
    json& key = doc[StoredName(doc, keyPath)];
    if (!key.is_object())
        key = json::object();
    json& stored = key[StoredName(key, valueName)];
    // An unchanged value leaves the file as it is: no write can undo anyone else's.
    if (stored.is_string() && stored.get<std::string>() == value)
        return kErrorSuccess;
    stored = value;
    return ReplaceFileAtomically(path,
                                 doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace platform
