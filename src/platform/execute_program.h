#pragma once
// Starting other programs the way the starter hands them their command line.
#include <string>
#include <vector>

// Starts `programPath` with the command line "\"<programPath>\" <arguments>", split into
// arguments by the Windows C runtime's rules, and does not wait for it. The program is given the
// execute permission first (downloaded installers and games arrive without it). 1 when it was
// started; 0 with the Win32 error number of the failure as the last error.
int ExecuteProgram(const std::string& programPath, const std::string& arguments);

// Starts `programPath` the same way, handing it exactly `arguments` after its name: nothing is
// split, joined or trimmed on the way.
int ExecuteProgramWithArguments(const std::string& programPath,
                                const std::vector<std::string>& arguments);
