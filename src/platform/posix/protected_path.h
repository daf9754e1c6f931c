#pragma once
// The protection walk, keeping what it checked. Private to the POSIX side and its tests.
#include <string>

#include "platform/file_system.h"

namespace platform::posix {

// CheckPathProtection that also hands over the descriptor (O_PATH) of the file or folder the
// walk ended on: `checked` is that descriptor when kProtected, else -1; the caller closes it.
// Whatever the path names later, the descriptor stays the checked file.
PathProtection CheckPathProtectionKeeping(const std::string& path, int& checked);

}  // namespace platform::posix
