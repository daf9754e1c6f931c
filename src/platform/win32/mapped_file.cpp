#include "platform/mapped_file.h"

#include <windows.h>

#include <utility>

#include "platform/folder.h"
#include "platform/win32/wide.h"
#include "platform/win32_error.h"

namespace platform {

struct MappedFile::Source {
    win32::UniqueHandle file;
    win32::UniqueHandle mapping;
};

void MappedFile::SourceDeleter::operator()(Source* source) const {
    delete source;
}

void MappedFile::Close() {
    if (data_ != nullptr)
        UnmapViewOfFile(data_);
    source_.reset();
    data_ = nullptr;
    size_ = 0;
}

uint32_t MappedFile::Open(const std::string& path) {
    Close();
    // Others may go on reading; a writer or a delete waits until the view is gone.
    win32::UniqueHandle file =
        win32::Adopt(CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ::GetLastError();
    source_.reset(new Source{std::move(file), nullptr});
    const uint32_t error = Map();
    if (error != kErrorSuccess)
        Close();
    return error;
}

uint32_t MappedFile::Open(const OpenedFile& file) {
    Close();
    if (!file.IsOpen())
        return kErrorInvalidHandle;
    // A handle of our own to the same open file: it stays the file that was checked, and the
    // holder's sharing (read only) goes on keeping writers out.
    HANDLE same = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(file.native()),
                         GetCurrentProcess(), &same, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return ::GetLastError();
    }
    source_.reset(new Source{win32::UniqueHandle(same), nullptr});
    const uint32_t error = Map();
    if (error != kErrorSuccess)
        Close();
    return error;
}

uint32_t MappedFile::Map() {
    if (GetFileType(source_->file.get()) != FILE_TYPE_DISK)
        return kErrorAccessDenied;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(source_->file.get(), &size))
        return ::GetLastError();
    // An empty file has no view; a file beyond the address space cannot be mapped whole.
    if (size.QuadPart == 0)
        return kErrorSuccess;
    if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
        return kErrorNotEnoughMemory;
    source_->mapping.reset(
        CreateFileMappingW(source_->file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!source_->mapping)
        return ::GetLastError();
    const void* view = MapViewOfFile(source_->mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr)
        return ::GetLastError();
    data_ = static_cast<const uint8_t*>(view);
    size_ = static_cast<size_t>(size.QuadPart);
    return kErrorSuccess;
}

bool MappedFile::ReadAt(uint64_t offset, std::span<uint8_t> into) const {
    if (!source_)
        return into.empty();
    while (!into.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk =
            into.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(into.size());
        DWORD got = 0;
        if (!ReadFile(source_->file.get(), into.data(), chunk, &got, &at) || got == 0)
            return false;
        into = into.subspan(got);
        offset += got;
    }
    return true;
}

}  // namespace platform
