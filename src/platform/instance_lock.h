#pragma once
// A named lock that only one process can hold at a time, dropped by the system when the
// holder dies. It stands for a named mutex.
#include <string>

namespace platform {

class InstanceLock {
public:
    enum class Outcome { kAcquired, kAlreadyHeld, kFailed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock named `name`. kFailed leaves the last error set.
    Outcome Acquire(const std::string& name);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }

    // The lock file, in a folder private to the user: $XDG_RUNTIME_DIR, else
    // $XDG_STATE_HOME/quendlegamestarter (~/.local/state by default). A lock file that
    // another user owns is refused (kFailed, access denied).
    static std::string PathFor(const std::string& name);

private:
    static std::string FolderFor();

    int fd_ = -1;
};

}  // namespace platform
