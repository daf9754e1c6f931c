#pragma once
// The running program and the programs it finds.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Full path of the running program file ("" when it cannot be read).
std::string ModuleFilePath();
// Folder of the running program file, without a trailing separator.
std::string ModuleFolder();
// Full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name);

// Starts arguments[0] with `arguments` as its argument vector and does not wait for it. The
// program runs in a session of its own (so it outlives the starter and its terminal), in this
// process's current folder and environment, with default signal handling, its standard streams
// on /dev/null and no other inherited descriptor. False with the last error set when it could
// not be started, an exec failure (missing file, no permission, bad format) included.
bool SpawnDetached(const std::vector<std::string>& arguments);

// Ends the first running process whose program file name equals `fileName` (compared in upper
// case). Nothing happens when none matches or it cannot be ended.
void EndProcessByFileName(const std::string& fileName);

// Makes a write past the file-size limit fail with its error instead of ending the process.
void IgnoreFileSizeSignal();

void Sleep(uint32_t milliseconds);
// Milliseconds since the system started, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount();

}  // namespace platform
