#include "platform/execute_program.h"

#include <optional>

#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/spawn_detached.h"
#include "platform/unicode.h"
#include "platform/win32_error.h"

namespace {

// The argument vector of "\"path\" arguments" split by the C runtime's rules; nullopt (206) when
// the command line is too long for Windows, as it is everywhere.
std::optional<std::vector<std::string>> ArgumentVector(const std::string& programPath,
                                                       const std::string& arguments) {
    const std::string commandLine = "\"" + programPath + "\" " + arguments;
    if (platform::Utf16Length(commandLine) >= platform::kCommandLineLimit) {
        platform::SetLastError(platform::kErrorFilenameExcedRange);
        return std::nullopt;
    }
    return platform::SplitCommandLine(commandLine);
}

}  // namespace

int ExecuteOpenedProgram(const platform::OpenedFile& program, const std::string& arguments) {
    const std::optional<std::vector<std::string>> argv = ArgumentVector(program.path(), arguments);
    if (!argv)
        return 0;
    const platform::FileKind kind =
        platform::posix::KindOfDescriptor(static_cast<int>(program.native()));
    if (kind == platform::FileKind::kElfProgram)
        program.AddExecutePermission();
    const bool script = kind == platform::FileKind::kScript;
    return platform::SpawnDetachedFrom(static_cast<int>(program.native()), script, *argv) ? 1 : 0;
}

int ExecuteOpenedProgramWithOwnCommandLine(const platform::OpenedFile& program,
                                           const std::vector<std::string>& arguments,
                                           const std::string& /*textAfterName*/) {
    return ExecuteOpenedProgram(program, platform::JoinCommandLineArguments(arguments));
}

int ExecuteProgram(const std::string& programPath, const std::string& arguments) {
    const std::optional<std::vector<std::string>> found = ArgumentVector(programPath, arguments);
    if (!found)
        return 0;
    const std::vector<std::string>& argv = *found;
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
