#pragma once
// A named lock that only one process can hold at a time, dropped by the system when the
// holder dies. It stands for a named mutex.
#include <memory>
#include <string>

namespace platform {

class InstanceLock {
public:
    enum class Outcome { kAcquired, kAlreadyHeld, kFailed };

    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock named `name`. kFailed leaves the last error set.
    Outcome Acquire(const std::string& name);
    void Release();
    bool IsHeld() const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace platform
