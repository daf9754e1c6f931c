#pragma once
// Starting other programs the way the starter hands them their command line.
#include <string>
#include <vector>

namespace platform {
class OpenedFile;
}

// Starts `programPath` with the command line "\"<programPath>\" <arguments>", split into
// arguments by the Windows C runtime's rules, and does not wait for it. Where files carry an
// execute permission, a complete ELF program is given it first; any other file must have it
// already (callers give it to the programs they downloaded themselves). 1 when it was started;
// 0 with the Win32 error number of the failure as the last error (206 for a command line of
// kCommandLineLimit UTF-16 units or more, terminator included).
int ExecuteProgram(const std::string& programPath, const std::string& arguments);

// Starts `programPath`, a new copy of this program, with this run's own command line unchanged:
// on Windows, which hands a program its command line as one text, `textAfterName` exactly as
// this run got it; elsewhere exactly `arguments`. Nothing is split, joined or trimmed on the way.
int ExecuteProgramWithOwnCommandLine(const std::string& programPath,
                                     const std::vector<std::string>& arguments,
                                     const std::string& textAfterName);

// Starts the very file `program` holds open, the one its caller checked, as ExecuteProgram does
// with its path: nobody can swap another file in between. POSIX starts it through its descriptor
// (a "#!" script included) and gives an ELF program the execute permission first; Windows keeps
// the file from being written, renamed or deleted until the process is made. Same results.
int ExecuteOpenedProgram(const platform::OpenedFile& program, const std::string& arguments);

// ExecuteProgramWithOwnCommandLine for a program held open.
int ExecuteOpenedProgramWithOwnCommandLine(const platform::OpenedFile& program,
                                           const std::vector<std::string>& arguments,
                                           const std::string& textAfterName);
