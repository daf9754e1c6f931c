#include "platform/uuid.h"

#include <rpc.h>

namespace platform {

TimeBasedUuid NewTimeBasedUuid() {
    UUID uuid{};
    const RPC_STATUS status = UuidCreateSequential(&uuid);
    TimeBasedUuid result;
    // The fields in the order and byte order of the written form, as on every system.
    for (int i = 0; i < 4; ++i)
        result.bytes[i] = static_cast<uint8_t>(uuid.Data1 >> (24 - 8 * i));
    for (int i = 0; i < 2; ++i) {
        result.bytes[4 + i] = static_cast<uint8_t>(uuid.Data2 >> (8 - 8 * i));
        result.bytes[6 + i] = static_cast<uint8_t>(uuid.Data3 >> (8 - 8 * i));
    }
    for (int i = 0; i < 8; ++i)
        result.bytes[8 + i] = uuid.Data4[i];
    // Without a network adapter the node is unique to this computer only.
    result.hasNetworkNode = status == RPC_S_OK;
    return result;
}

}  // namespace platform
