#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/instance_lock_path.h"
#include "platform/win32_error.h"

namespace platform {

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

std::string InstanceLockPath(const std::string& name) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        return std::string(runtimeDir) + "/" + name + ".lock";
    }
    return "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& name) {
    Release();
    // Close-on-exec so that programs started by this process never inherit the lock;
    // no-follow so that a planted link in /tmp cannot redirect the open.
    int fd = open(InstanceLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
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
