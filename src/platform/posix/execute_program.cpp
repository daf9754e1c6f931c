#include "platform/execute_program.h"

#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/posix/spawn_detached.h"
#include "platform/unicode.h"
#include "platform/win32_error.h"

int ExecuteProgram(const std::string& programPath, const std::string& arguments) {
    const std::string commandLine = "\"" + programPath + "\" " + arguments;
    if (platform::Utf16Length(commandLine) >= platform::kCommandLineLimit) {
        platform::SetLastError(platform::kErrorFilenameExcedRange);
        return 0;
    }
    const std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
    // Only a whole ELF program gains the permission here (an installed game copied without its
    // modes); anything else that lacks it stays as it is and is not started.
    if (platform::IsElfProgram(argv[0]))
        platform::AddExecutePermission(argv[0]);
    return platform::SpawnDetached(argv) ? 1 : 0;
}

// Joined by the C runtime's rules, the arguments split back into exactly themselves.
int ExecuteProgramWithOwnCommandLine(const std::string& programPath,
                                     const std::vector<std::string>& arguments,
                                     const std::string& /*textAfterName*/) {
    return ExecuteProgram(programPath, platform::JoinCommandLineArguments(arguments));
}
