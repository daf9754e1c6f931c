#include "platform/execute_program.h"

#include <windows.h>

#include "platform/win32/wide.h"

int ExecuteProgram(const std::string& programPath, const std::string& arguments) {
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring commandLine = platform::win32::Wide("\"" + programPath + "\" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

// The text itself: the arguments split from it would be joined back into a text of their own,
// with other blanks and quotes.
int ExecuteProgramWithOwnCommandLine(const std::string& programPath,
                                     const std::vector<std::string>& /*arguments*/,
                                     const std::string& textAfterName) {
    return ExecuteProgram(programPath, textAfterName);
}
