#pragma once
// The user's own folders by the XDG rules, shared by the POSIX side of the platform layer.
#include <string>

namespace platform::posix {

// $HOME, else the password entry's home folder, else "/".
std::string HomeFolder();

// The XDG base folder named by `variable` when it holds an absolute path (relative values are
// invalid by the XDG rules), else HomeFolder() followed by `defaultUnderHome`.
std::string XdgFolder(const char* variable, const char* defaultUnderHome);

// Makes `path` a folder only this user can enter: creates it (and its missing parents, 0700)
// when needed, and refuses a symbolic link, a folder of another owner or one others can
// enter. False with the last error set.
bool MakePrivateFolder(const std::string& path);

}  // namespace platform::posix
