#pragma once
// What a file's first bytes make it. Shared by the systems' sides of file_system.h; not for
// callers outside the platform layer.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

enum class FileKind { kOther, kElfProgram, kWindowsProgram, kScript };

// Reads up to `size` bytes at `offset` into `buffer`; the count read, or a negative number.
using ReadAtFunction = std::function<long long(uint64_t offset, void* buffer, size_t size)>;

// A "#!" script, a complete ELF header, "MZ" with "PE\0\0" where its header says, else other.
FileKind KindOfFile(const ReadAtFunction& readAt);

}  // namespace platform
