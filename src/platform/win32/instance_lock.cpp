#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

struct InstanceLock::Held {
    win32::UniqueHandle mutex;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
    Release();
}

bool InstanceLock::IsHeld() const {
    return held_ != nullptr;
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& name) {
    Release();
    // A named mutex lives while any process holds a handle to it; the system closes the
    // handles of a process that dies.
    // Only ERROR_ALREADY_EXISTS tells a mutex that was there from a new one; a success need not
    // clear an older error.
    ::SetLastError(ERROR_SUCCESS);
    win32::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, win32::Wide(name).c_str()));
    if (!mutex)
        return Outcome::kFailed;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        mutex.reset();
        ::SetLastError(ERROR_ALREADY_EXISTS);
        return Outcome::kAlreadyHeld;
    }
    held_ = std::make_unique<Held>(Held{std::move(mutex)});
    return Outcome::kAcquired;
}

void InstanceLock::Release() {
    held_.reset();
}

}  // namespace platform
