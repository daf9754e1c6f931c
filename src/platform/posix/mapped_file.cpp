/*
 * Maps a regular file read-only into memory and keeps its descriptor in Source for ReadAt. Open
 * closes whatever was open, opens the path, and has Map check and map it; any failure closes
 * everything again.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder.h"
#include "platform/win32_error.h"

namespace platform {

struct MappedFile::Source {
    int fd;
};

// Closes the descriptor before freeing the record; source_ releases through this deleter.
void MappedFile::SourceDeleter::operator()(Source* source) const {
    close(source->fd);
    delete source;
}

void MappedFile::Close() {
    if (data_ != nullptr)
        munmap(const_cast<uint8_t*>(data_), size_);
    source_.reset();
    data_ = nullptr;
    size_ = 0;
}

uint32_t MappedFile::Open(const std::string& path) {
    Close();
    // Non-blocking, so that a named pipe cannot hold the open; it is refused below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    source_.reset(new Source{fd});
    uint32_t error = Map();
    if (error != kErrorSuccess)
        Close();
    return error;
}

// Opening the magic link gives a new descriptor to the same file.
uint32_t MappedFile::Open(const OpenedFile& file) {
    // The magic link reaches the open file itself, whatever its name is by now.
    return Open("/proc/self/fd/" + std::to_string(file.native()));
}

uint32_t MappedFile::Map() {
    struct stat status {};
    if (fstat(source_->fd, &status) != 0)
        return Win32ErrorFromErrno(errno);
    if (!S_ISREG(status.st_mode))
        return kErrorAccessDenied;
    // A zero-length file is not mapped, since mmap refuses length 0; data stays null with size 0
    // and the open still succeeds.
    if (status.st_size == 0)
        return kErrorSuccess;
    size_t size = static_cast<size_t>(status.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, source_->fd, 0);
    if (data == MAP_FAILED)
        return Win32ErrorFromErrno(errno);
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
    return kErrorSuccess;
}

bool MappedFile::ReadAt(uint64_t offset, std::span<uint8_t> into) const {
    // Without a source, only an empty read succeeds.
    if (!source_)
        return into.empty();
    while (!into.empty()) {
        ssize_t got = pread(source_->fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into = into.subspan(static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace platform
