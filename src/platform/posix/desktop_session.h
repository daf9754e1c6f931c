#pragma once
// The graphical session that dialogs and progress windows appear in.
#include <string>
#include <vector>

namespace platform::posix {

// True when DISPLAY or WAYLAND_DISPLAY names a screen.
bool InGraphicalSession();

// This process's environment for a dialog program, with a UTF-8 character type so that it
// accepts the Korean texts under any locale.
std::vector<std::string> DialogEnvironment();

}  // namespace platform::posix
