#pragma once
// The PC's fixed drives: mounts of local, non-removable block devices.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_roots.h"

namespace platform {

struct FixedDrive {
    std::string mountPoint;
    std::string source;  // the mounted device's path as the mount table gives it
    std::string fsType;
    unsigned major = 0;
    unsigned minor = 0;
    uint64_t freeBytes = 0;  // all free bytes, those kept for root included
};

// Mounts of local, non-removable block devices whose free space can be asked, ordered by mount
// point, so "/" comes first when it is one. Loop, zram, RAM and network block devices, virtual
// and network filesystems, and devices marked removable do not count. A device mounted more
// than once counts once, under its first mount point; mount points that are not folders (files
// bound into containers) do not count.
std::vector<FixedDrive> ListFixedDriveMounts(const SystemRoots& roots);

// The volume serial of the filesystem on the drive: the device manager's record of its
// identifier, else a probe of the device (needs read access). Nothing when neither answers.
std::optional<uint32_t> ReadVolumeSerial(const SystemRoots& roots, const FixedDrive& drive);

// The serial inside a filesystem identifier: vfat/exfat "XXXX-XXXX" as one 32-bit number, the
// low 32 bits of an NTFS serial, else the first 8 hex digits of the UUID.
std::optional<uint32_t> VolumeSerialFromId(const std::string& fsType, const std::string& id);

// True when the drive's whole disk accepts discard requests (TRIM).
bool DriveSupportsDiscard(const SystemRoots& roots, const FixedDrive& drive);

}  // namespace platform
