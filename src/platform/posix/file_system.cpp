#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/win32_error.h"

namespace platform {

std::string NativeRelativeName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::string JoinPath(std::string_view folder, std::string_view relativeName) {
    return std::string(folder) + "/" + NativeRelativeName(relativeName);
}

bool IsContainedRelativeName(std::string_view name) {
    const std::string path = NativeRelativeName(name);
    if (path.empty() || path[0] == '/' || path.find(':') != std::string::npos)
        return false;
    bool anyPart = false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        std::string_view part(path.data() + start, end - start);
        if (part == "..")
            return false;
        anyPart = anyPart || (!part.empty() && part != ".");
        start = end + 1;
    }
    return anyPart;
}

std::string TempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

bool ChangeCurrentFolder(const std::string& path) {
    if (chdir(path.c_str()) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

bool AddExecutePermission(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    return wanted == mode || chmod(path.c_str(), wanted) == 0;
}

}  // namespace platform
