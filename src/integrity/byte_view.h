#pragma once
// Little-endian reads from untrusted bytes. Every range is checked with Fits or Slice before its
// bytes are read.
#include <cstdint>
#include <optional>
#include <span>

namespace integrity {

using Bytes = std::span<const uint8_t>;

// True when [offset, offset + length) lies inside `size` bytes; never overflows.
constexpr bool Fits(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// The `length` bytes at `offset`, or nothing when they are not all inside `bytes`.
inline std::optional<Bytes> Slice(Bytes bytes, uint64_t offset, uint64_t length) {
    if (!Fits(bytes.size(), offset, length))
        return std::nullopt;
    return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

}  // namespace integrity
