#pragma once
// A whole file mapped read-only into memory, so that large program files are read without
// copies. The view stays valid while the object lives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class OpenedFile;

class MappedFile {
public:
    MappedFile();
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file at `path`: 0, or the Windows error number (a folder or device gives
    // ERROR_ACCESS_DENIED, as opening it for reading does on Windows).
    uint32_t Open(const std::string& path);
    // Maps the file `file` holds open: the very file, whatever its name names by now.
    uint32_t Open(const OpenedFile& file);

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

    // Copies the bytes at `offset` into `into`, from the same open file as the mapping. One
    // pass over a large file in blocks costs less than faulting its mapping in page by page.
    // False when they cannot all be read.
    bool ReadAt(uint64_t offset, std::span<uint8_t> into) const;

private:
    uint32_t Map();
    void Close();

    // The open file (and mapping) of each system; its deleter closes them.
    struct Source;
    struct SourceDeleter {
        void operator()(Source* source) const;
    };
    std::unique_ptr<Source, SourceDeleter> source_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
