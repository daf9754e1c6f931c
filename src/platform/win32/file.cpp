#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/folder.h"
#include "platform/win32/relative_open.h"
#include "platform/win32/wide.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of the part of a path that names a root: "C:\", "\\server\share\", "\" or nothing.
size_t RootLength(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t end = 2;
        for (int parts = 0; parts < 2 && end < path.size(); ++parts) {
            while (end < path.size() && !IsSeparator(path[end]))
                ++end;
            if (end < path.size())
                ++end;
        }
        return end;
    }
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// A plain file on a disk, not a link, with no second name through which writes would land in
// another file.
bool IsSingleFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
               0 &&
           info.nNumberOfLinks == 1;
}

// Keeps `file` to go on writing at its end.
uint32_t ContinueAtEnd(win32::UniqueHandle file, intptr_t& handle, uint64_t& size) {
    LARGE_INTEGER zero{};
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file.get(), zero, &end, FILE_END))
        return ::GetLastError();
    handle = reinterpret_cast<intptr_t>(file.release());
    size = static_cast<uint64_t>(end.QuadPart);
    return kErrorSuccess;
}

uint32_t FlushNamedFile(const std::string& path) {
    win32::UniqueHandle file = win32::Adopt(
        CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || !FlushFileBuffers(file.get()))
        return ::GetLastError();
    return kErrorSuccess;
}

}  // namespace

uint32_t File::OpenForAppend(const std::string& path, bool fresh) {
    Close();
    const std::wstring wide = win32::Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool isLink =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        !isLink) {
        return kErrorAccessDenied;
    }
    // What is there is continued only when it is a plain file with no second name; anything
    // else (and everything when starting afresh) is removed and a new file made, so the writes
    // never reach a file that someone else placed or linked.
    if (!fresh && attributes != INVALID_FILE_ATTRIBUTES) {
        win32::UniqueHandle file = win32::Adopt(CreateFileW(
            wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file && IsSingleFile(file.get()))
            return ContinueAtEnd(std::move(file), handle_, size_);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A link goes itself, never its target.
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? RemoveDirectoryW(wide.c_str())
                                 : DeleteFileW(wide.c_str());
        if (!removed && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return ::GetLastError();
    }
    win32::UniqueHandle file =
        win32::Adopt(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ::GetLastError();
    handle_ = reinterpret_cast<intptr_t>(file.release());
    size_ = 0;
    return kErrorSuccess;
}

uint32_t File::OpenForAppend(const Folder& folder, std::string_view leaf, bool fresh) {
    Close();
    if (!folder.IsOpen())
        return kErrorInvalidHandle;
    std::wstring part;
    if (uint32_t error = win32::LeafPart(leaf, &part))
        return error;
    const HANDLE parent = AsHandle(folder.native());
    // The same rules as for a path, the name opened beneath the folder and a link at it opened
    // itself, so the writes never reach a file that someone else placed or linked.
    uint32_t error = kErrorSuccess;
    const auto openThere = [&](ACCESS_MASK access) {
        return win32::OpenPart(parent, part, access, win32::kShareAll, FILE_OPEN, 0, &error,
                               win32::AtLink::kOpenItself);
    };
    win32::UniqueHandle there = openThere(FILE_READ_ATTRIBUTES);
    if (!there && error != kErrorFileNotFound)
        return error;
    if (there) {
        const DWORD attributes = win32::AttributesOf(there.get());
        there.reset();
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
            FILE_ATTRIBUTE_DIRECTORY) {
            return kErrorAccessDenied;
        }
        if (!fresh && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            win32::UniqueHandle file =
                win32::OpenPart(parent, part, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &error);
            if (file && IsSingleFile(file.get()))
                return ContinueAtEnd(std::move(file), handle_, size_);
        }
        // Whatever is there now goes, a link itself and never what it points to.
        there = openThere(DELETE);
        if (there) {
            const DWORD now = win32::AttributesOf(there.get());
            if ((now & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                FILE_ATTRIBUTE_DIRECTORY) {
                return kErrorAccessDenied;
            }
            if ((error = win32::RemoveHandle(there.get())))
                return error;
            there.reset();
        } else if (error != kErrorFileNotFound) {
            return error;
        }
    }
    win32::UniqueHandle file =
        win32::OpenPart(parent, part, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_SHARE_READ,
                        FILE_CREATE, FILE_NON_DIRECTORY_FILE, &error);
    if (!file)
        return error == kErrorAlreadyExists ? uint32_t{kErrorFileExists} : error;
    handle_ = reinterpret_cast<intptr_t>(file.release());
    size_ = 0;
    return kErrorSuccess;
}

FileIdentity File::Identity() const {
    return handle_ >= 0 ? win32::IdentityOf(AsHandle(handle_)) : FileIdentity{};
}

uint32_t File::Append(std::string_view data) {
    if (handle_ < 0)
        return kErrorInvalidHandle;
    while (!data.empty()) {
        const DWORD chunk =
            data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle_), data.data(), chunk, &written, nullptr)) {
            const uint32_t error = ::GetLastError();
            size_ += written;
            return error;
        }
        if (written == 0)
            return kErrorDiskFull;
        size_ += written;
        data.remove_prefix(written);
    }
    return kErrorSuccess;
}

uint32_t File::Restart() {
    if (handle_ < 0)
        return kErrorInvalidHandle;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(AsHandle(handle_), zero, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(AsHandle(handle_))) {
        return ::GetLastError();
    }
    size_ = 0;
    return kErrorSuccess;
}

uint32_t File::Flush() {
    if (handle_ < 0)
        return kErrorInvalidHandle;
    return FlushFileBuffers(AsHandle(handle_)) ? uint32_t{kErrorSuccess} : ::GetLastError();
}

void File::Close() {
    if (handle_ >= 0)
        CloseHandle(AsHandle(std::exchange(handle_, -1)));
    size_ = 0;
}

uint32_t CreateFolders(const std::string& folder) {
    // The root and the current folder exist; each further part is made when missing.
    const size_t root = RootLength(folder);
    for (size_t end = root; end <= folder.size(); ++end) {
        if (end < folder.size() && !IsSeparator(folder[end]))
            continue;
        const std::string part = folder.substr(0, end);
        if (part.size() > root) {
            const std::wstring wide = win32::Wide(part);
            if (!IsFolder(wide) && !CreateDirectoryW(wide.c_str(), nullptr)) {
                const uint32_t error = ::GetLastError();
                // ERROR_ALREADY_EXISTS for a file in the way, as the system says.
                if (!(error == kErrorAlreadyExists && IsFolder(wide)))
                    return error;
            }
        }
    }
    return kErrorSuccess;
}

uint32_t RenameOver(const std::string& from, const std::string& to) {
    // The data first, then the name: after a crash `to` holds the old file or the whole new one.
    if (uint32_t error = FlushNamedFile(from))
        return error;
    if (!MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ::GetLastError();
    }
    return kErrorSuccess;
}

std::optional<uint64_t> AvailableSpace(const std::string& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win32::Wide(folder.empty() ? "." : folder).c_str(), &available,
                             nullptr, nullptr)) {
        return std::nullopt;
    }
    return available.QuadPart;
}

std::string ParentFolder(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
    const size_t root = RootLength(path);
    return separator < root ? path.substr(0, root) : path.substr(0, separator);
}

}  // namespace platform
