#pragma once
// Descriptor helpers shared by the POSIX side of the platform layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/program_kind.h"

namespace platform::posix {

// What the file open at `fd` is, read with pread (the file offset stays).
FileKind KindOfDescriptor(int fd);

// Writes all of `data`, retrying after signals. 0, or the Windows error number (a write that
// makes no progress counts as a full disk).
uint32_t WriteFully(int fd, std::string_view data);

// Everything in the file open at `fd`, read from its start with pread; nullopt with the last
// error set on a failure, or past `limit` bytes (ERROR_FILE_TOO_LARGE).
std::optional<std::string> ReadAllFrom(int fd, uint64_t limit);

}  // namespace platform::posix
