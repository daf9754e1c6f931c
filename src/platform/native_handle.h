#pragma once
// The one thing the portable half of folder.h asks of each system: closing its own kind of
// handle (a descriptor on POSIX, a HANDLE on Windows). Not for callers outside the platform layer.
#include <cstdint>

namespace platform {

// Closes `handle` unless it is -1.
void CloseNativeHandle(intptr_t handle);

}  // namespace platform
