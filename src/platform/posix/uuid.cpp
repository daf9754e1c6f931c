#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace platform {

TimeBasedUuid NewTimeBasedUuid() {
    uuid_t uuid;
    uuid_generate_time(uuid);
    TimeBasedUuid result;
    std::memcpy(result.bytes.data(), uuid, result.bytes.size());
    // Without a network address libuuid puts a random node with the multicast bit set.
    result.hasNetworkNode = (uuid[10] & 0x01) == 0;
    return result;
}

}  // namespace platform
