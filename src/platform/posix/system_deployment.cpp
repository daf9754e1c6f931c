/*
 * Names the fixed path of the system-wide deployment file on POSIX systems.
 */
#include "platform/deployment.h"

namespace platform {

std::string SystemDeploymentFile() {
    return "/etc/quendlegamestarter/deployment.json";
}

}  // namespace platform
