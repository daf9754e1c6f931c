#include "platform/execute_program.h"

#include "platform/command_line.h"

// Joined by the C runtime's rules, the arguments split back into exactly themselves.
int ExecuteProgramWithArguments(const std::string& programPath,
                                const std::vector<std::string>& arguments) {
    return ExecuteProgram(programPath, platform::JoinCommandLineArguments(arguments));
}
