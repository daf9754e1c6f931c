/*
 * Gives no system proxy on POSIX, so HTTP exchanges rely on libcurl alone.
 */
#include "platform/system_proxy.h"

namespace platform {

std::optional<ProxySetting> SystemProxy() {
    return std::nullopt;
}

}  // namespace platform
