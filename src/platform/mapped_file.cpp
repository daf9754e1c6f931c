#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/win32_error.h"

namespace platform {

MappedFile::~MappedFile() {
    Close();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::Close() {
    if (data_ != nullptr)
        munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

uint32_t MappedFile::Open(const std::string& path) {
    Close();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    struct stat info {};
    uint32_t error = kErrorSuccess;
    if (fstat(fd, &info) != 0) {
        error = Win32ErrorFromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? kErrorAccessDenied : kErrorInvalidParameter;
    } else if (info.st_size > 0) {
        void* data =
            mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            error = Win32ErrorFromErrno(errno);
        } else {
            madvise(data, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
            data_ = static_cast<const uint8_t*>(data);
            size_ = static_cast<size_t>(info.st_size);
        }
    }
    close(fd);
    return error;
}

}  // namespace platform
