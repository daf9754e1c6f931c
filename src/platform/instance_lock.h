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

    // The lock file: in $XDG_RUNTIME_DIR, else in /tmp with the user id in the name.
    static std::string PathFor(const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace platform
