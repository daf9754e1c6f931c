/*
 * Ownership of a read-only file mapping, which can be moved but not copied. Close runs on
 * destruction and before a move assignment takes over another mapping.
 */
#include "platform/mapped_file.h"

#include <utility>

namespace platform {

MappedFile::MappedFile() = default;

MappedFile::~MappedFile() {
    Close();
}

// The source is left with a null view of size zero, so its bytes() gives an empty span.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : source_(std::move(other.source_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // Releases this object's own mapping before it takes over the other's.
        Close();
        source_ = std::move(other.source_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace platform
