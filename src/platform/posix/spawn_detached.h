#pragma once
// The POSIX way of starting a program that outlives the starter.
#include <string>
#include <vector>

namespace platform {

// Starts arguments[0] with `arguments` as its argument vector and does not wait for it. The
// program runs in a session of its own (so it outlives the starter and its terminal), in this
// process's current folder and environment, with default signal handling, its standard streams
// on /dev/null and no other inherited descriptor. False with the last error set when it could
// not be started, an exec failure (missing file, no permission, bad format) included.
bool SpawnDetached(const std::vector<std::string>& arguments);

// The same for the program file open at the descriptor `program`, started through the
// descriptor itself (execveat), so that no name is looked up again. A "#!" script keeps the
// descriptor open for its interpreter, which reads the script through /dev/fd.
bool SpawnDetachedFrom(int program, bool script, const std::vector<std::string>& arguments);

}  // namespace platform
