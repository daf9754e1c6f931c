#pragma once
// Opening names beneath an open folder, never outside it. Private to the POSIX side and its tests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// The parts of a relative name ("\" and "/" separate them; empty and "." parts dropped);
// nullopt when a part is "..".
std::optional<std::vector<std::string>> SplitRelativeName(std::string_view name);

// Opens `parts` beneath the folder descriptor `folder` with `flags` (O_CLOEXEC added): links
// anywhere on the way or at the end are refused (EACCES), and so is every way out. openat2 where
// the kernel has it, else the walk below. With `createFolders`, missing folders on the way (and
// the last part, when `flags` has O_DIRECTORY) are made. No parts: the folder itself. -1 with
// errno set.
int OpenBeneath(int folder, const std::vector<std::string>& parts, int flags, bool createFolders);

// The same by opening one part at a time with O_NOFOLLOW, for kernels without openat2.
int OpenBeneathByWalk(int folder, const std::vector<std::string>& parts, int flags,
                      bool createFolders);

}  // namespace platform::posix
