/*
 * Opens and changes files by single names relative to an already open folder handle, through the
 * native NtCreateFile and NtSetInformationFile calls. A relative name is first split into checked
 * parts. OpenFolderParts then opens those parts one beneath another with OpenPart, and the
 * resulting handles are what the rename, link, remove and inspection helpers act on. Native status
 * codes become Windows error numbers through ErrorOfStatus.
 */
#include "platform/win32/relative_open.h"

#include <cstring>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace platform::win32 {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

uint32_t SplitContainedName(std::string_view name, std::vector<std::wstring>* parts) {
    parts->clear();
    // Empty and "." parts are dropped, leading separators included: such a name stays beneath
    // the folder, as it did joined to the folder's path. An empty name is the folder itself.
    bool anyPart = false;
    bool trailingDotOrBlank = false;
    // The bound is inclusive so that the part after the last separator is also seen. For "a//b/"
    // the parts are "a", "", "b" and "", and only "a" and "b" are kept.
    for (size_t start = 0; start <= name.size();) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            anyPart = true;
            trailingDotOrBlank = trailingDotOrBlank || part.back() == '.' || part.back() == ' ';
            parts->push_back(Wide(part));
        }
        start = end + 1;
    }
    // Containment is tested before trailing dots, so ".." is refused as ERROR_ACCESS_DENIED, not
    // ERROR_INVALID_NAME. A name with no parts, such as "" or "./", skips this test and succeeds
    // empty.
    if (anyPart && !IsContainedRelativeName(name)) {
        parts->clear();
        return kErrorAccessDenied;
    }
    // The path functions drop a part's trailing dots and blanks, the system's own calls keep
    // them: such a name would be one file here and another by its path.
    if (trailingDotOrBlank) {
        parts->clear();
        return kErrorInvalidName;
    }
    return kErrorSuccess;
}

uint32_t LeafPart(std::string_view leaf, std::wstring* part) {
    std::vector<std::wstring> parts;
    if (const uint32_t error = SplitContainedName(leaf, &parts))
        return error;
    // "./a" gives one part. "" or "a/b" gives none or two, and is refused.
    if (parts.size() != 1)
        return kErrorInvalidParameter;
    *part = std::move(parts.front());
    return kErrorSuccess;
}

uint32_t ErrorOfStatus(NTSTATUS status) {
    // The system maps the native status to its Windows error number.
    return RtlNtStatusToDosError(status);
}

DWORD AttributesOf(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
        return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

FileIdentity IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return {};
    // The volume serial and the 64-bit file index built from its two halves identify the file. A
    // failed query gives a default FileIdentity.
    return {info.dwVolumeSerialNumber,
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

UniqueHandle OpenPart(HANDLE root, const std::wstring& part, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, uint32_t* error, AtLink atLink,
                      ULONG attributes) {
    // UNICODE_STRING holds its length in bytes in a USHORT, so longer names are refused before the
    // cast could wrap.
    if (part.size() * sizeof(wchar_t) > 0xFFFE) {
        *error = kErrorFilenameExcedRange;
        return nullptr;
    }
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(part.c_str());
    name.Length = name.MaximumLength = static_cast<USHORT>(part.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    // With `root` set, `part` is resolved beneath that open folder, and it is matched without
    // regard to case.
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    // The link itself is opened, never what it points to, so that it can be told and refused.
    const NTSTATUS status =
        NtCreateFile(&opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io, nullptr,
                     attributes, share, disposition,
                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // NTSTATUS failures are negative, while success and informational codes are not.
    if (status < 0) {
        *error = ErrorOfStatus(status);
        return nullptr;
    }
    UniqueHandle file(opened);
    const DWORD found = AttributesOf(file.get());
    if (found == INVALID_FILE_ATTRIBUTES) {
        *error = ::GetLastError();
        // Returning here closes the handle through `file`.
        return nullptr;
    }
    if (atLink == AtLink::kRefuse && (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *error = kErrorAccessDenied;
        return nullptr;
    }
    *error = kErrorSuccess;
    return file;
}

UniqueHandle OpenFolderParts(HANDLE root, const std::vector<std::wstring>& parts, size_t count,
                             bool create, bool lastIsTarget, uint32_t* error) {
    if (count == 0) {
        // A duplicate with the same access gives the caller its own handle, which can be closed
        // without closing `root`.
        HANDLE again = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), root, GetCurrentProcess(), &again, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            *error = ::GetLastError();
            return nullptr;
        }
        *error = kErrorSuccess;
        return UniqueHandle(again);
    }
    // Each part is opened beneath the one before, which stays open (and so in place) until then.
    UniqueHandle current;
    // Assigning `current` closes the previous folder only after the next one is open.
    for (size_t i = 0; i < count; ++i) {
        UniqueHandle next =
            OpenPart(current ? current.get() : root, parts[i], kFolderAccess, kFolderShare,
                     create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE, error);
        if (!next) {
            // As a path would say: only the folder asked for is "not found" or "not a folder".
            const bool onTheWay = !(lastIsTarget && i + 1 == count);
            if (onTheWay && (*error == kErrorFileNotFound || *error == ERROR_DIRECTORY))
                *error = kErrorPathNotFound;
            return nullptr;
        }
        current = std::move(next);
    }
    return current;
}

namespace {

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share their layout.
uint32_t SetNameOfHandle(HANDLE file, HANDLE folder, const std::wstring& leaf, bool replace,
                         FILE_INFORMATION_CLASS what) {
    const size_t nameBytes = leaf.size() * sizeof(wchar_t);
    // FileName is sized by FileNameLength in bytes, without a terminator, so the buffer only needs
    // the structure plus the name bytes.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    // The leaf is resolved inside `folder`, not as a full path.
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(nameBytes);
    std::memcpy(info->FileName, leaf.data(), nameBytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), what);
    return status < 0 ? ErrorOfStatus(status) : uint32_t{kErrorSuccess};
}

}  // namespace

uint32_t RenameHandle(HANDLE file, HANDLE folder, const std::wstring& leaf, bool replace) {
    return SetNameOfHandle(file, folder, leaf, replace, FileRenameInformation);
}

uint32_t LinkHandle(HANDLE file, HANDLE folder, const std::wstring& leaf) {
    // A second name never replaces an existing entry.
    return SetNameOfHandle(file, folder, leaf, false, FileLinkInformation);
}

uint32_t RemoveHandle(HANDLE file) {
    // This marks the file for deletion, and the name goes when the last handle to the file is
    // closed.
    FILE_DISPOSITION_INFORMATION info{TRUE};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtSetInformationFile(file, &io, &info, sizeof info, FileDispositionInformation);
    return status < 0 ? ErrorOfStatus(status) : uint32_t{kErrorSuccess};
}

FileKind KindOfHandle(HANDLE file) {
    // Each read gives its own offset, so reads do not depend on or move the handle's file
    // position. The reader returns the byte count, 0 at end of file, or -1 on any other error.
    return KindOfFile([file](uint64_t offset, void* buffer, size_t size) -> long long {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(size), &got, &at))
            return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        return got;
    });
}

}  // namespace platform::win32
