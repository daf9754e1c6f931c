#pragma once
// Where the POSIX instance lock lives; its own header so that tests can check the rule.
#include <string>

namespace platform {

// The lock's folder, private to the user: $XDG_RUNTIME_DIR, else
// $XDG_STATE_HOME/quendlegamestarter (~/.local/state by default).
std::string InstanceLockFolder();
// The lock file in that folder. A lock file that another user owns is refused.
std::string InstanceLockPath(const std::string& name);

}  // namespace platform
