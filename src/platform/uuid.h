#pragma once
// Time-based UUIDs: the time, a clock sequence and this machine's network address as the node.
#include <array>
#include <cstdint>

namespace platform {

struct TimeBasedUuid {
    std::array<uint8_t, 16> bytes{};
    // False when no network address could be had and the node is a random one, unique to this
    // machine only (its multicast bit is set).
    bool hasNetworkNode = false;
};

TimeBasedUuid NewTimeBasedUuid();

}  // namespace platform
