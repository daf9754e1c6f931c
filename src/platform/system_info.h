#pragma once
// Facts about this PC for the hardware report and the hardware ID.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/system_roots.h"

namespace platform {

struct OsVersion {
    std::string productName;  // PRETTY_NAME of os-release; Windows: ProductName
    // VERSION_ID; Windows: CurrentVersion. Nothing when it cannot be read.
    std::optional<std::string> version;
    std::string build;  // the kernel's release; Windows: CurrentBuild
    bool wide = false;  // a 64-bit system, whatever this program is built as
};
// Nothing when the product name or the build cannot be read (POSIX: or either is empty; Windows
// takes an empty value as read).
std::optional<OsVersion> ReadOsVersion(const SystemRoots& roots);

// The processor's name. POSIX: "model name" of cpuinfo, else the device-tree model, else
// "Hardware". Windows: ProcessorNameString, else MMXIdentifier, of the first processor's key
// (which must have an Identifier). Nothing when none can be read.
std::optional<std::string> ReadProcessorName(const SystemRoots& roots);

// The first display adapter's name. POSIX: "Vendor Device" of the boot VGA device, else of the
// lowest DRM card, from the PCI ID database. Windows: the description of display device 0.
// Empty when there is none.
std::string ReadDisplayAdapterName(const SystemRoots& roots);

// Total physical memory in bytes; 0 when it cannot be asked.
uint64_t ReadTotalMemoryBytes();

// The hardware ID the system keeps ready (Windows: ComputerHardwareId), as it is stored.
// Nothing when there is none; POSIX systems keep none.
std::optional<std::string> ReadStoredHardwareId();

// The present, non-empty SMBIOS fields that a hardware ID is computed from, by name
// (sys_vendor, product_family, product_name, product_sku, bios_vendor, bios_version,
// bios_release, board_vendor, board_name), each trimmed and cut to `limit` bytes. Empty where
// the system keeps the ID ready instead.
std::map<std::string, std::string> ReadHardwareIdFields(const SystemRoots& roots, size_t limit);

// The DirectX facts: the version text of the DirectX key ("4.09.00.0904") and the Windows
// version (major, minor). Nothing without DirectX, or when either cannot be read.
struct DirectXFacts {
    std::string versionText;
    unsigned windowsMajor = 0;
    unsigned windowsMinor = 0;
};
std::optional<DirectXFacts> ReadDirectXFacts();

}  // namespace platform
