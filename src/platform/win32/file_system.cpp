#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/program_kind.h"
#include "platform/win32/protection.h"
#include "platform/win32/relative_open.h"
#include "platform/win32/wide.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

DWORD Attributes(const std::string& path) {
    return GetFileAttributesW(win32::Wide(path).c_str());
}

// Opens a plain file for reading, never through a link or junction; null otherwise.
win32::UniqueHandle OpenPlainFile(const std::string& path, DWORD access) {
    win32::UniqueHandle file = win32::Adopt(CreateFileW(
        win32::Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    return file;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) {
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    // "C:name" is relative to that drive's current folder.
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && isSeparator(path[2]);
    return !path.empty() && isSeparator(path[0]);
}

std::string TempFolder() {
    std::string folder = win32::Narrow(
        win32::FillGrowing([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }));
    if (!folder.empty() && folder.back() != '\\')
        folder.push_back('\\');
    return folder;
}

std::string PrivateDownloadFolder() {
    // The program runs elevated and starts what lands here, so not the user's temporary folder,
    // which every program of the user may write, but one of the machine's that only
    // administrators may. Users may create folders in %ProgramData%: one they made first is
    // refused.
    std::wstring folder = win32::ProgramDataFolder();
    if (folder.empty())
        return "";
    for (const wchar_t* part : {L"\\QuendleGameStarter", L"\\Installers"}) {
        folder += part;
        if (const DWORD error = win32::CreateAdministratorsFolder(folder)) {
            SetLastError(error);
            return "";
        }
    }
    if (!win32::OnlyTrustedMayChangeOrSwap(folder, win32::TrustedAccounts::OfThisProcess())) {
        SetLastError(kErrorAccessDenied);
        return "";
    }
    return win32::Narrow(folder) + "\\";
}

namespace {

// The kind of the plain file at `path` (never through a link); nullopt for anything else.
std::optional<FileKind> KindOfPlainFile(const std::string& path) {
    win32::UniqueHandle file = OpenPlainFile(path, GENERIC_READ);
    if (!file)
        return std::nullopt;
    return win32::KindOfHandle(file.get());
}

}  // namespace

bool HoldsNonProgram(const std::string& path) {
    if (Attributes(path) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    return KindOfPlainFile(path).value_or(FileKind::kOther) == FileKind::kOther;
}

bool IsElfProgram(const std::string& path) {
    return KindOfPlainFile(path) == FileKind::kElfProgram;
}

PathProtection CheckPathProtection(const std::string& path) {
    PathProtection protection;
    std::wstring full = win32::FillGrowing([&path](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(win32::Wide(path).c_str(), size, buffer, nullptr);
    });
    if (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (full.empty() || GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return protection;
    protection.outcome =
        win32::OnlyTrustedMayChangeOrSwap(full, win32::TrustedAccounts::OfThisProcess())
            ? PathProtection::kProtected
            : PathProtection::kOpenToOthers;
    protection.resolved = win32::Narrow(full);
    return protection;
}

ProtectedFileContent ReadProtectedFile(const std::string& path, uint64_t limit) {
    ProtectedFileContent result;
    result.protection = CheckPathProtection(path);
    if (result.protection.outcome == PathProtection::kProtected) {
        // Kept open while it is read, the file can be neither written nor swapped meanwhile;
        // what is read is the file whose access list is checked again here.
        OpenedFile file;
        if (const uint32_t error = file.Open(result.protection.resolved)) {
            result.error = error;
            return result;
        }
        if (!file.IsPrivateToUser()) {
            result.protection.outcome = PathProtection::kOpenToOthers;
            result.error = kErrorAccessDenied;
            return result;
        }
        result.content = file.ReadAll(limit);
    }
    if (!result.content)
        result.error = result.protection.outcome == PathProtection::kOpenToOthers
                           ? kErrorAccessDenied
                           : platform::GetLastError();
    return result;
}

bool PathExists(const std::string& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(win32::Wide(path).c_str()) != 0;
}

bool ChangeCurrentFolder(const std::string& path) {
    return SetCurrentDirectoryW(win32::Wide(path).c_str()) != 0;
}

bool AddExecutePermission(const std::string& path) {
    // Windows has no execute bit: whoever may read a program may run it. Only check that it is
    // a plain file, as on other systems.
    return static_cast<bool>(OpenPlainFile(path, FILE_READ_ATTRIBUTES));
}

LinkOutcome LinkFile(const std::string& existing, const std::string& newName) {
    // While a program runs, no file can take its path, whatever other names the program has:
    // only renaming it away frees the path. So a program gets no second name. (Wine lets a
    // running program be replaced; Windows does not, and a probe cannot tell the two apart.)
    if (KindOfPlainFile(existing) == FileKind::kWindowsProgram) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return LinkOutcome::kUnsupported;
    }
    if (CreateHardLinkW(win32::Wide(newName).c_str(), win32::Wide(existing).c_str(), nullptr))
        return LinkOutcome::kLinked;
    const DWORD error = ::GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
               ? LinkOutcome::kUnsupported
               : LinkOutcome::kFailed;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing `to` itself.
    return MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(),
                       MOVEFILE_WRITE_THROUGH) != 0;
}

bool SyncFile(const std::string& path) {
    win32::UniqueHandle file = OpenPlainFile(path, GENERIC_WRITE);
    return file && FlushFileBuffers(file.get()) != 0;
}

bool SyncFolder(const std::string& path) {
    // Names are written through by MOVEFILE_WRITE_THROUGH; a folder itself cannot be flushed
    // without administrator rights. It only has to exist.
    const DWORD attributes = Attributes(path.empty() ? "." : path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    return true;
}

bool IsWritableFolder(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    // The access rules decide, so ask them by creating a name that goes away on its own.
    wchar_t name[MAX_PATH];
    const std::wstring folder = win32::Wide(path);
    if (GetTempFileNameW(folder.c_str(), L"qgs", 0, name) == 0)
        return false;
    DeleteFileW(name);
    return true;
}

bool IsWritableFile(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    return static_cast<bool>(OpenPlainFile(path, GENERIC_WRITE));
}

}  // namespace platform
