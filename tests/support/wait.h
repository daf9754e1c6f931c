#pragma once
// Waiting in tests for something another process brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Asks `condition` every `every` until it holds (true) or `limit` has passed (false).
inline bool Until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                  std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace testsupport
