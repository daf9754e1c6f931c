#pragma once
// Volume serials from the filesystem identifiers that Linux tools report.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The serial inside a filesystem identifier: vfat/exfat "XXXX-XXXX" as one 32-bit number, the
// low 32 bits of an NTFS serial, else the first 8 hex digits of the UUID.
std::optional<uint32_t> VolumeSerialFromId(const std::string& fsType, const std::string& id);

}  // namespace platform
