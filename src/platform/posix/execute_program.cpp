#include "platform/execute_program.h"

#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/posix/spawn_detached.h"

int ExecuteProgram(const std::string& programPath, const std::string& arguments) {
    const std::string commandLine = "\"" + programPath + "\" " + arguments;
    const std::vector<std::string> argv = platform::SplitCommandLine(commandLine);
    // Only a whole ELF program gains the permission here (an installed game copied without its
    // modes); anything else that lacks it stays as it is and is not started.
    if (platform::IsElfProgram(argv[0]))
        platform::AddExecutePermission(argv[0]);
    return platform::SpawnDetached(argv) ? 1 : 0;
}
