#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "net/http.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// File name of a process's program; "" when it cannot be read (kernel threads, no rights).
std::string ProgramName(const std::string& pid) {
    char target[PATH_MAX];
    ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return "";
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return FileName(path);
}

bool IsProcessId(const char* name) {
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

}  // namespace

bool EnsureDirectoryPath(const std::string& filePath) {
    // The root exists; the last component is the file.
    size_t slash = filePath.find('/', filePath.find_first_not_of('/'));
    for (; slash != std::string::npos; slash = filePath.find('/', slash + 1)) {
        const std::string folder = filePath.substr(0, slash + 1);
        if (IsFolder(folder))
            continue;
        if (mkdir(folder.c_str(), 0755) != 0 && !(errno == EEXIST && IsFolder(folder))) {
            platform::SetLastErrorFromErrno();
            return false;
        }
    }
    return true;
}

void TerminateProcessByImageName(const std::string& filePath) {
    const std::string wanted = platform::AsciiUpper(FileName(filePath));
    auto closeFolder = [](DIR* folder) { closedir(folder); };
    std::unique_ptr<DIR, decltype(closeFolder)> processes(opendir("/proc"), closeFolder);
    if (!processes)
        return;
    while (const dirent* entry = readdir(processes.get())) {
        if (!IsProcessId(entry->d_name))
            continue;
        std::string name = ProgramName(entry->d_name);
        if (!name.empty() && platform::AsciiUpper(name) == wanted) {
            kill(static_cast<pid_t>(std::stol(entry->d_name)), SIGKILL);
            return;
        }
    }
}
