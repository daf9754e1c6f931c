// The lifetime of the handles of folder.h, the same on every system.
#include "platform/folder.h"

#include <utility>

#include "platform/native_handle.h"

namespace platform {

Folder::Folder() = default;

Folder::~Folder() {
    // CloseNativeHandle skips -1, so an object that was never opened, or was moved from, closes
    // nothing.
    CloseNativeHandle(handle_);
}

// The source is left at -1, so its destructor cannot close the handle this object now owns.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The inner exchange takes the other's handle and leaves -1 there. The outer exchange
        // stores it here and hands back the old handle to close. The self-check above keeps a
        // self-assignment from closing the handle it still holds.
        CloseNativeHandle(std::exchange(handle_, std::exchange(other.handle_, -1)));
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenedFile::OpenedFile() = default;

OpenedFile::~OpenedFile() {
    CloseNativeHandle(handle_);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        // Same order as Folder's move assignment.
        CloseNativeHandle(std::exchange(handle_, std::exchange(other.handle_, -1)));
        path_ = std::move(other.path_);
    }
    return *this;
}

}  // namespace platform
