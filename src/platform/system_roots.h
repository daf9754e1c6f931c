#pragma once
// Where the system facts are read from. The program reads the live system; tests point the
// folders at small trees of their own.
#include <string>

namespace platform {

struct SystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string udev = "/run/udev";  // the device manager's database
    std::string etc = "/etc";
    std::string usrLib = "/usr/lib";
    // Prefix put before mount points when their free space is asked.
    std::string mounts;
    // The PCI ID database; empty: the library's own.
    std::string pciIds;

    // True for the folders of the running system (then the device libraries are asked).
    bool IsLiveSystem() const;
};

// Reads at most `limit` bytes of a file; nothing when it cannot be opened or read.
bool ReadFileHead(const std::string& path, size_t limit, std::string& out);

}  // namespace platform
