#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/instance_lock_path.h"
#include "platform/posix/user_folders.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

bool HasRuntimeFolder() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    return runtimeDir != nullptr && runtimeDir[0] == '/';
}

}  // namespace

struct InstanceLock::Held {
    int fd;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
    Release();
}

bool InstanceLock::IsHeld() const {
    return held_ != nullptr;
}

std::string InstanceLockFolder() {
    if (HasRuntimeFolder())
        return std::getenv("XDG_RUNTIME_DIR");
    // Never a shared folder: another user could create the name first and hold it.
    return posix::XdgFolder("XDG_STATE_HOME", "/.local/state") + "/quendlegamestarter";
}

std::string InstanceLockPath(const std::string& name) {
    return InstanceLockFolder() + "/" + name + ".lock";
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& name) {
    Release();
    if (!HasRuntimeFolder() && !posix::MakePrivateFolder(InstanceLockFolder()))
        return Outcome::kFailed;
    // Close-on-exec so that programs started by this process never inherit the lock;
    // no-follow so that a planted link cannot redirect the open.
    int fd = open(InstanceLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return Outcome::kFailed;
    }
    // A lock file of another user would let that user hold every start back.
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || !S_ISREG(info.st_mode)) {
        SetLastError(kErrorAccessDenied);
        close(fd);
        return Outcome::kFailed;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        bool held = (errno == EWOULDBLOCK);
        SetLastError(held ? kErrorAlreadyExists : Win32ErrorFromErrno(errno));
        close(fd);
        return held ? Outcome::kAlreadyHeld : Outcome::kFailed;
    }
    held_ = std::make_unique<Held>(Held{fd});
    return Outcome::kAcquired;
}

void InstanceLock::Release() {
    if (held_) {
        close(held_->fd);
        held_.reset();
    }
}

}  // namespace platform
