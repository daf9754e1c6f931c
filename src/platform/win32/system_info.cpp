/*
 * Reads facts about the machine: the Windows product, build and version, the processor and display
 * adapter names, physical memory, the stored hardware ID and the DirectX version. Most come from
 * machine-wide registry keys through MachineValue, which always reads the 64-bit view. The
 * adapter, the memory and the workstation version come from Win32 calls. A fact that cannot be
 * read gives nullopt, an empty string or 0.
 */
#include "platform/system_info.h"

#include <windows.h>
// After windows.h.
#include <lm.h>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\SYSTEM\\CENTRALPROCESSOR\\0";
constexpr char kSystemInformationKey[] = "SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
constexpr char kDirectXKey[] = "SOFTWARE\\Microsoft\\DirectX";

// The system writes these facts into both views; the native one has them in every setup.
std::optional<std::string> MachineValue(const char* key, const char* value) {
    return RegistryQueryString(RegistryRoot::kLocalMachine, key, value, RegistryView::k64Bit);
}

bool IsWideSystem() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    // A 32-bit build counts as wide only when the call succeeds and reports the process running
    // under WOW64, that is, on 64-bit Windows.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

}  // namespace

std::optional<OsVersion> ReadOsVersion(const SystemRoots&) {
    std::optional<std::string> build = MachineValue(kCurrentVersionKey, "CurrentBuild");
    std::optional<std::string> product = MachineValue(kCurrentVersionKey, "ProductName");
    if (!build || !product)
        return std::nullopt;
    // Build and product are required; CurrentVersion is passed on as an optional, present or not.
    return OsVersion{*product, MachineValue(kCurrentVersionKey, "CurrentVersion"), *build,
                     IsWideSystem()};
}

std::optional<std::string> ReadProcessorName(const SystemRoots&) {
    // The identifier only tells that the processor's key is there.
    if (!MachineValue(kProcessorKey, "Identifier"))
        return std::nullopt;
    if (std::optional<std::string> name = MachineValue(kProcessorKey, "ProcessorNameString"))
        return name;
    // Without a name string the MMXIdentifier value is the fallback, and it may itself be missing.
    return MachineValue(kProcessorKey, "MMXIdentifier");
}

std::string ReadDisplayAdapterName(const SystemRoots&) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesW(nullptr, 0, &device, 0))
        return "";
    return win32::Narrow(device.DeviceString);
}

uint64_t ReadTotalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalPhys;
}

std::optional<std::string> ReadStoredHardwareId() {
    return MachineValue(kSystemInformationKey, "ComputerHardwareId");
}

std::map<std::string, std::string> ReadHardwareIdFields(const SystemRoots&, size_t) {
    // Windows keeps the hardware ID ready; it is not computed here.
    return {};
}

std::optional<DirectXFacts> ReadDirectXFacts() {
    WKSTA_INFO_100* info = nullptr;
    if (NetWkstaGetInfo(nullptr, 100, reinterpret_cast<BYTE**>(&info)) != NERR_Success)
        return std::nullopt;
    DirectXFacts facts;
    facts.windowsMajor = info->wki100_ver_major;
    facts.windowsMinor = info->wki100_ver_minor;
    // The buffer is freed before the DirectX lookup, so the early return below leaves no buffer
    // behind. A missing DirectX version discards the Windows version already read.
    NetApiBufferFree(info);
    std::optional<std::string> version = MachineValue(kDirectXKey, "Version");
    if (!version)
        return std::nullopt;
    facts.versionText = *version;
    return facts;
}

}  // namespace platform
