#include "platform/execute_program.h"

#include <windows.h>

#include "platform/folder.h"
#include "platform/program_kind.h"
#include "platform/win32/relative_open.h"
#include "platform/win32/wide.h"

namespace {

// Only a Windows program is started: CreateProcessW hands a ".bat" or ".cmd" file to cmd.exe,
// whose quoting is not the C runtime's, so a value from a web page could become a command.
bool IsWindowsProgram(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK ||
        platform::win32::KindOfHandle(file) != platform::FileKind::kWindowsProgram) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    return true;
}

// The program is named twice, as the application and at the head of the command line, so that
// the system never looks for another file under a part of the command line.
int StartWindowsProgram(const std::string& programPath, const std::string& arguments) {
    const std::wstring application = platform::win32::Wide(programPath);
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring commandLine = platform::win32::Wide("\"" + programPath + "\" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

}  // namespace

int ExecuteProgram(const std::string& programPath, const std::string& arguments) {
    platform::win32::UniqueHandle file =
        platform::win32::Adopt(CreateFileW(platform::win32::Wide(programPath).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !IsWindowsProgram(file.get()))
        return 0;
    file.reset();
    return StartWindowsProgram(programPath, arguments);
}

// The text itself: the arguments split from it would be joined back into a text of their own,
// with other blanks and quotes.
int ExecuteProgramWithOwnCommandLine(const std::string& programPath,
                                     const std::vector<std::string>& /*arguments*/,
                                     const std::string& textAfterName) {
    return ExecuteProgram(programPath, textAfterName);
}

int ExecuteOpenedProgram(const platform::OpenedFile& program, const std::string& arguments) {
    if (!program.IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The system starts programs by name only. The held file shares reading alone, so nobody
    // can write, rename or remove it until the process is made; what is left is to make sure
    // the name still leads to it (a link above it may have been pointed elsewhere).
    platform::win32::UniqueHandle named = platform::win32::Adopt(
        CreateFileW(platform::win32::Wide(program.path()).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!named || platform::win32::IdentityOf(named.get()) != program.Identity()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    named.reset();
    if (!IsWindowsProgram(reinterpret_cast<HANDLE>(program.native())))
        return 0;
    return StartWindowsProgram(program.path(), arguments);
}

int ExecuteOpenedProgramWithOwnCommandLine(const platform::OpenedFile& program,
                                           const std::vector<std::string>& /*arguments*/,
                                           const std::string& textAfterName) {
    return ExecuteOpenedProgram(program, textAfterName);
}
