#pragma once
// Where the POSIX instance lock lives; its own header so that tests can check the rule.
#include <string>

namespace platform {

// The lock file: in $XDG_RUNTIME_DIR, else in /tmp with the user id in the name.
std::string InstanceLockPath(const std::string& name);

}  // namespace platform
