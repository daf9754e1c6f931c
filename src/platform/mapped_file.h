#pragma once
// A whole file mapped read-only: readers of program files look at it in place, without copies.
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

    // Maps `path` for one sequential pass (the kernel reads ahead). 0, or the Windows number of
    // the failure (a missing file gives ERROR_FILE_NOT_FOUND, a folder ERROR_ACCESS_DENIED).
    uint32_t Open(const std::string& path);

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    void Close();

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
