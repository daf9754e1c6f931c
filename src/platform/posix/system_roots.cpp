/*
 * Maps a fixture tree to the folders that the POSIX readers look in, and reads a bounded head of a
 * file without blocking.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/system_folders.h"

namespace platform::posix {

SystemFolders FoldersOf(const SystemRoots& roots) {
    // A live system gets a default-built set; only a fixture tree is mapped.
    if (roots.IsLiveSystem())
        return {};
    const std::string& base = roots.fixture;
    SystemFolders folders{base + "/proc",
                          base + "/sys",
                          base + "/run/udev",
                          base + "/etc",
                          base + "/usr/lib",
                          base + "/mnt",
                          ""};
    // The PCI ID database is optional in a fixture: pciIds stays empty unless the file exists
    // there.
    const std::string pciIds = base + "/usr/share/misc/pci.ids";
    if (access(pciIds.c_str(), F_OK) == 0)
        folders.pciIds = pciIds;
    return folders;
}

bool ReadFileHead(const std::string& path, size_t limit, std::string& out) {
    out.clear();
    // Non-blocking so that a FIFO planted in a tree cannot hold the program.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    out.resize(limit);
    size_t got = 0;
    bool ok = true;
    // Loops because read may return fewer bytes than asked; it stops at end of file or at limit.
    while (got < limit) {
        const ssize_t n = read(fd, out.data() + got, limit - got);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // A read error drops any partial bytes, so out holds either the head up to limit or nothing.
    out.resize(ok ? got : 0);
    return ok;
}

}  // namespace platform::posix
