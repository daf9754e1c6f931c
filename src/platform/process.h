#pragma once
// The running program and the programs it finds.
#include <cstdint>
#include <string>

namespace platform {

// Full path of the running program file ("" when it cannot be read).
std::string ModuleFilePath();
// Folder of the running program file, without a trailing separator.
std::string ModuleFolder();
// Full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name);

// Ends the programs running the file at `path`: this user's processes whose program file is
// that very file (the same file, not merely one of the same name). Nothing happens when none
// runs it or one cannot be ended.
void EndProgramsRunningFile(const std::string& path);

// Makes a write past the file-size limit fail with its error instead of ending the process.
void IgnoreFileSizeSignal();

void Sleep(uint32_t milliseconds);
// Milliseconds since the system started, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount();

}  // namespace platform
