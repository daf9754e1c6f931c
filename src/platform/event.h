#pragma once
// An event object: auto-reset events wake one waiter and clear themselves, manual-reset events
// stay signalled until reset.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
public:
    explicit Event(bool manualReset) : manualReset_(manualReset) {}

    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        if (manualReset_) {
            changed_.notify_all();
        } else {
            changed_.notify_one();
        }
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return signalled_; });
        Consume();
    }

    // True when signalled within the time.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return signalled_; }))
            return false;
        Consume();
        return true;
    }

    bool IsSet() {
        std::lock_guard lock(mutex_);
        return signalled_;
    }

private:
    void Consume() {
        if (!manualReset_)
            signalled_ = false;
    }

    const bool manualReset_;
    bool signalled_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace platform
