#pragma once
// A whole file mapped read-only into memory, so that large program files are read without
// copies. The view stays valid while the object lives.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file at `path`: 0, or the Windows error number (a folder or device gives
    // ERROR_ACCESS_DENIED, as opening it for reading does on Windows).
    uint32_t Open(const std::string& path);

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    void Close();

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
