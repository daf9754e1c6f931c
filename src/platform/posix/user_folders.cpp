/*
 * Resolves the user's home and XDG folders from the environment, and makes a folder private to the
 * effective user. Failures are reported through the Win32-style last error.
 */
#include "platform/posix/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win32_error.h"

namespace platform::posix {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

std::string XdgFolder(const char* variable, const char* defaultUnderHome) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value falls back under the home folder.
    if (value != nullptr && value[0] == '/')
        return value;
    // For example, ("XDG_CONFIG_HOME", "/.config") with HOME=/home/u and the variable unset gives
    // /home/u/.config.
    return HomeFolder() + defaultUnderHome;
}

bool MakePrivateFolder(const std::string& path) {
    // Creates each prefix in turn and then the whole path: for /a/b/c it tries /a, /a/b and
    // /a/b/c, passing over ones that exist (EEXIST). The search starts at 1, so a leading slash
    // yields no empty prefix.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno();
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    // The folder is checked and fixed through a descriptor, so a name swapped meanwhile cannot
    // redirect the change.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat info;
    // Accepted only when the effective user owns it. Group and other bits are cleared, so 0755
    // becomes 0700; special bits are dropped as well.
    bool ok = fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
              ((info.st_mode & 077) == 0 || fchmod(fd, info.st_mode & 0700) == 0);
    close(fd);
    // A failed stat, a foreign owner or a failed chmod is reported as access denied.
    if (!ok)
        SetLastError(kErrorAccessDenied);
    return ok;
}

}  // namespace platform::posix
