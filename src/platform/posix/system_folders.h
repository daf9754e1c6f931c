#pragma once
// The folders the POSIX readers of system facts look in, for the running system or a fixture
// tree laid out like it.
#include <string>

#include "platform/system_roots.h"

namespace platform::posix {

struct SystemFolders {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string udev = "/run/udev";  // the device manager's database
    std::string etc = "/etc";
    std::string usrLib = "/usr/lib";
    // Prefix put before mount points when their free space is asked.
    std::string mounts;
    // The PCI ID database; empty: the library's own.
    std::string pciIds;
};

// The running system's folders, or those of the fixture: proc/, sys/, run/udev/, etc/ and
// usr/lib/ below it, mount points below mnt/, and usr/share/misc/pci.ids when it is there.
SystemFolders FoldersOf(const SystemRoots& roots);

// Reads at most `limit` bytes of a file; nothing when it cannot be opened or read.
bool ReadFileHead(const std::string& path, size_t limit, std::string& out);

}  // namespace platform::posix
