#pragma once
// The PC's fixed drives: local, non-removable disks the system has mounted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_roots.h"

namespace platform {

struct FixedDrive {
    std::string mountPoint;  // "/home"; a drive root such as "c:\\" on Windows
    std::string source;      // the mounted device's path as the mount table gives it
    std::string fsType;      // POSIX only
    std::string device;      // the device, as the system's readers name it
    // The drive holds the running system: "/", or the drive of the Windows folder.
    bool holdsSystem = false;
    // All free bytes, those kept for the administrator included.
    uint64_t freeBytes = 0;
};

// The fixed drives whose free space can be asked, in order.
// POSIX: mounts of local, non-removable block devices, ordered by mount point, so "/" comes
// first when it is one. Loop, zram, RAM and network block devices, virtual and network
// filesystems, and devices marked removable do not count. A device mounted more than once
// counts once, under its first mount point; mount points that are not folders (files bound
// into containers) do not count.
// Windows: the drive roots "c:\\" to "z:\\" (A: and B: never) that the system calls fixed.
std::vector<FixedDrive> ListFixedDriveMounts(const SystemRoots& roots);

// The volume serial of the filesystem on the drive. POSIX: from the device manager's record of
// its identifier, else a probe of the device (needs read access). Nothing when neither answers.
std::optional<uint32_t> ReadVolumeSerial(const SystemRoots& roots, const FixedDrive& drive);

// True when the drive's whole disk accepts discard requests (TRIM). Windows asks the volume,
// which needs administrator rights.
bool DriveSupportsDiscard(const SystemRoots& roots, const FixedDrive& drive);

}  // namespace platform
