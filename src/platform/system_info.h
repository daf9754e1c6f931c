#pragma once
// Facts about this PC for the hardware report and the hardware ID.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/system_roots.h"

namespace platform {

struct OsRelease {
    std::string prettyName;
    std::string versionId;
};
// PRETTY_NAME and VERSION_ID of os-release (etc first, then usr/lib); nothing without a file.
std::optional<OsRelease> ReadOsRelease(const SystemRoots& roots);

struct KernelIdentity {
    std::string release;  // e.g. "6.1.0-18-amd64"
    std::string machine;  // e.g. "x86_64"
};
KernelIdentity ReadKernelIdentity();
// True for the machine names of 64-bit architectures.
bool IsWideMachine(const std::string& machine);

// The processor's name: "model name" of cpuinfo, else the device-tree model, else "Hardware".
// Nothing when none can be read.
std::optional<std::string> ReadProcessorName(const SystemRoots& roots);

// "Vendor Device" of the first display adapter (the boot VGA device, else the lowest DRM card),
// from the PCI ID database. Empty when there is none.
std::string ReadDisplayAdapterName(const SystemRoots& roots);

// Total physical memory in bytes; 0 when it cannot be asked.
uint64_t ReadTotalMemoryBytes();

// The present, non-empty SMBIOS fields of /sys/class/dmi/id by file name (sys_vendor,
// product_family, product_name, product_sku, bios_vendor, bios_version, bios_release,
// board_vendor, board_name), each trimmed and cut to `limit` bytes.
std::map<std::string, std::string> ReadDmiFields(const SystemRoots& roots, size_t limit);

}  // namespace platform
