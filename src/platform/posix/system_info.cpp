/*
 * Gathers machine facts on POSIX systems: the OS name and version from os-release plus the
 * kernel's release and machine from uname, the processor's name from cpuinfo or the device tree,
 * the display adapter's name from sysfs and the libpci ID list, total memory from sysinfo, and the
 * DMI identity fields. File reads go through the folders FoldersOf gives, so a fixture tree can
 * stand in for the running system, while uname and sysinfo always ask the running kernel. Every
 * read is capped by a size limit, and libpci's non-returning error callback is caught with setjmp
 * and longjmp.
 */
#include "platform/system_info.h"

#include <setjmp.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

extern "C" {
#include <pci/pci.h>
}

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/posix/os_release.h"
#include "platform/posix/system_folders.h"
#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using posix::FoldersOf;
using posix::ReadFileHead;
using posix::SystemFolders;

constexpr size_t kSmallFileLimit = 4096;
constexpr size_t kOsReleaseLimit = 64 * 1024;
// The first processor's block sits at the start; the rest repeats it.
constexpr size_t kCpuInfoLimit = 256 * 1024;

// The value of a KEY=VALUE line with its shell quotes and backslash escapes removed.
std::string OsReleaseValue(std::string_view raw) {
    std::string value(Trim(raw));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        std::string inner = value.substr(1, value.size() - 2);
        // Single-quoted text is taken literally, backslashes included.
        if (quote == '\'')
            return inner;
        std::string out;
        // Each backslash is dropped and the byte after it kept, so inner text A \"B\" gives A "B";
        // a backslash that ends the text is kept.
        for (size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size())
                ++i;
            out += inner[i];
        }
        return out;
    }
    // Unquoted or unbalanced values are only trimmed, so 'x" comes back as it stands.
    return value;
}

// "key : value" lines of cpuinfo.
std::optional<std::string> CpuInfoField(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    // The first line whose trimmed key matches and whose value is not empty wins; a matching line
    // with an empty value is passed over and the search goes on.
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (Trim(line.substr(0, colon)) == key) {
            std::string value = Trim(line.substr(colon + 1));
            if (!value.empty())
                return value;
        }
    }
    return std::nullopt;
}

// The PCI address folder behind a sysfs device link, when the device is on PCI.
std::optional<fs::path> PciDeviceFolder(const fs::path& deviceLink) {
    std::error_code error;
    // canonical follows the sysfs link to the real device folder; a failure, or a folder without
    // both vendor and device files, gives nothing.
    fs::path folder = fs::canonical(deviceLink, error);
    if (error || !fs::exists(folder / "vendor", error) || !fs::exists(folder / "device", error))
        return std::nullopt;
    return folder;
}

std::optional<unsigned> ReadHexId(const fs::path& file) {
    std::string text;
    if (!ReadFileHead(file.string(), kSmallFileLimit, text))
        return std::nullopt;
    text = Trim(text);
    // An optional 0x prefix is dropped and at most six hex digits are accepted, so the value
    // always fits: "0x030000\n" trims to 030000 and gives 196608.
    if (text.rfind("0x", 0) == 0)
        text = text.substr(2);
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const char lower = AsciiLower(c);
        if (lower >= '0' && lower <= '9')
            value = value * 16 + static_cast<unsigned>(lower - '0');
        else if (lower >= 'a' && lower <= 'f')
            value = value * 16 + static_cast<unsigned>(lower - 'a' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// The display adapter to name: a display-class PCI device marked as the boot VGA device, else
// the device behind the DRM card with the lowest number.
std::optional<fs::path> ChooseDisplayAdapter(const SystemFolders& roots) {
    std::error_code error;
    std::vector<fs::path> pciDevices;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "bus/pci/devices", error))
        pciDevices.push_back(entry.path());
    // With the error_code overload a missing folder yields no entries; sorting makes the choice
    // independent of listing order.
    std::sort(pciDevices.begin(), pciDevices.end());
    for (const fs::path& link : pciDevices) {
        std::optional<unsigned> pciClass = ReadHexId(link / "class");
        std::string bootVga;
        ReadFileHead((link / "boot_vga").string(), kSmallFileLimit, bootVga);
        // The top byte of the 24-bit class is the base class: 0x030000 >> 16 gives 0x03; boot_vga
        // must read exactly 1 after trimming.
        if (pciClass && (*pciClass >> 16) == 0x03 && Trim(bootVga) == "1") {
            if (auto folder = PciDeviceFolder(link))
                return folder;
        }
    }

    std::vector<std::pair<unsigned long, fs::path>> cards;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class/drm", error)) {
        const std::string name = entry.path().filename().string();
        // Only "card" followed by one to eight digits is kept, so connector entries such as
        // card0-DP-1 are skipped and stoul stays in range.
        if (name.size() <= 4 || name.rfind("card", 0) != 0 ||
            !std::all_of(name.begin() + 4, name.end(),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            name.size() > 12)
            continue;
        cards.emplace_back(std::stoul(name.substr(4)), entry.path());
    }
    // Pairs sort by number first, so card2 comes before card10.
    std::sort(cards.begin(), cards.end());
    for (const auto& card : cards) {
        if (auto folder = PciDeviceFolder(card.second / "device"))
            return folder;
    }
    return std::nullopt;
}

// libpci reports through callbacks; its error callback must not return. A malformed ID list
// makes the look-up give up instead of ending the program.
thread_local jmp_buf* pciEscape = nullptr;

// Warnings and debug output are swallowed.
void PciIgnore(char*, ...) {}

// Jumps back to the setjmp in LookupPciName, which then returns false; pciEscape points at a live
// buffer only while a look-up runs.
__attribute__((noreturn)) void PciError(char*, ...) {
    longjmp(*pciEscape, 1);
}

// Kept free of C++ objects: the error path jumps out of it.
bool LookupPciName(pci_access* access, int flags, unsigned vendor, unsigned device, char* name,
                   int size) {
    jmp_buf escape;
    pciEscape = &escape;
    // setjmp returns nonzero only when PciError jumped here; the pointer is cleared before
    // returning so no later error jumps into a frame that has returned.
    if (setjmp(escape) != 0) {
        pciEscape = nullptr;
        return false;
    }
    // The callbacks are set right before the look-up, so any error it raises while loading or
    // searching the list lands here.
    access->error = PciError;
    access->warning = PciIgnore;
    access->debug = PciIgnore;
    const char* text = pci_lookup_name(access, name, size, flags, static_cast<int>(vendor),
                                       static_cast<int>(device));
    pciEscape = nullptr;
    // With PCI_LOOKUP_NO_NUMBERS the look-up gives null instead of printing numbers when the IDs
    // are not in the list.
    return text != nullptr;
}

}  // namespace

namespace posix {

std::optional<OsRelease> ReadOsRelease(const SystemFolders& roots) {
    std::string text;
    // The /etc copy is preferred; /usr/lib is read only when the first cannot be read.
    if (!ReadFileHead(roots.etc + "/os-release", kOsReleaseLimit, text) &&
        !ReadFileHead(roots.usrLib + "/os-release", kOsReleaseLimit, text))
        return std::nullopt;
    OsRelease release;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The substr offsets skip the KEY= part; a key repeated later overrides the earlier one,
        // and other keys are ignored.
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            release.prettyName = OsReleaseValue(std::string_view(line).substr(12));
        else if (line.rfind("VERSION_ID=", 0) == 0)
            release.versionId = OsReleaseValue(std::string_view(line).substr(11));
    }
    return release;
}

KernelIdentity ReadKernelIdentity() {
    struct utsname names {};
    // A failed uname gives empty strings, which ReadOsVersion treats as no answer.
    if (uname(&names) != 0)
        return {};
    return {names.release, names.machine};
}

bool IsWideMachine(const std::string& machine) {
    static const char* const kWide[] = {"x86_64", "aarch64",     "arm64",     "ppc64",   "ppc64le",
                                        "s390x",  "riscv64",     "mips64",    "sparc64", "ia64",
                                        "alpha",  "loongarch64", "aarch64_be"};
    // Machine names must match exactly; any name not in the list counts as not wide.
    return std::find_if(std::begin(kWide), std::end(kWide),
                        [&](const char* name) { return machine == name; }) != std::end(kWide);
}

}  // namespace posix

std::optional<OsVersion> ReadOsVersion(const SystemRoots& roots) {
    const std::optional<posix::OsRelease> release = posix::ReadOsRelease(FoldersOf(roots));
    const posix::KernelIdentity kernel = posix::ReadKernelIdentity();
    // A pretty name and a kernel release are both required; a missing VERSION_ID only leaves the
    // version empty.
    if (!release || release->prettyName.empty() || kernel.release.empty())
        return std::nullopt;
    std::optional<std::string> version;
    if (!release->versionId.empty())
        version = release->versionId;
    return OsVersion{release->prettyName, version, kernel.release,
                     posix::IsWideMachine(kernel.machine)};
}

std::optional<std::string> ReadProcessorName(const SystemRoots& where) {
    const SystemFolders roots = FoldersOf(where);
    std::string cpuinfo;
    // Sources in order: cpuinfo's model name, then the device tree's model, then cpuinfo's
    // Hardware line.
    const bool haveCpuInfo = ReadFileHead(roots.proc + "/cpuinfo", kCpuInfoLimit, cpuinfo);
    if (haveCpuInfo) {
        if (auto model = CpuInfoField(cpuinfo, "model name"))
            return model;
    }
    std::string model;
    if (ReadFileHead(roots.proc + "/device-tree/model", kSmallFileLimit, model)) {
        // The device tree ends its strings with a zero byte.
        model = Trim(model.substr(0, model.find('\0')));
        if (!model.empty())
            return model;
    }
    if (haveCpuInfo)
        return CpuInfoField(cpuinfo, "Hardware");
    return std::nullopt;
}

std::string ReadDisplayAdapterName(const SystemRoots& where) {
    const SystemFolders roots = FoldersOf(where);
    std::optional<fs::path> adapter;
    // The range-for's increments can still throw despite the error_code overload, so the whole
    // walk is guarded.
    try {
        adapter = ChooseDisplayAdapter(roots);
    } catch (const std::exception&) {
        // A folder that vanished or cannot be listed while it is walked: no adapter.
    }
    if (!adapter)
        return "";
    std::optional<unsigned> vendor = ReadHexId(*adapter / "vendor");
    std::optional<unsigned> device = ReadHexId(*adapter / "device");
    // PCI vendor and device IDs are 16-bit; larger values are refused before the int conversion in
    // LookupPciName.
    if (!vendor || !device || *vendor > 0xffff || *device > 0xffff)
        return "";

    // pci_cleanup frees the access object on every return path.
    std::unique_ptr<pci_access, decltype(&pci_cleanup)> access(pci_alloc(), &pci_cleanup);
    if (!access)
        return "";
    // Only the local ID file: no network look-ups, no cache written.
    access->id_lookup_mode = 0;
    // A fixture's pci.ids replaces the library's default list.
    if (!roots.pciIds.empty())
        pci_set_name_list_path(access.get(), const_cast<char*>(roots.pciIds.c_str()), 0);
    // Zeroed so the buffer holds a valid empty string before the look-up.
    char name[1024] = {};
    int flags = PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS;
    // A list of the caller's own is the only source; the system's device database is not asked.
    if (!roots.pciIds.empty())
        flags |= PCI_LOOKUP_NO_HWDB;
    if (!LookupPciName(access.get(), flags, *vendor, *device, name, sizeof name))
        return "";
    return name;
}

uint64_t ReadTotalMemoryBytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes: 2,000,000 units of 4096 bytes give 8,192,000,000; a
    // failing sysinfo gives 0.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

// No stored hardware ID exists on this side; callers always get no value.
std::optional<std::string> ReadStoredHardwareId() {
    return std::nullopt;
}

// No DirectX facts exist on this side; callers always get no value.
std::optional<DirectXFacts> ReadDirectXFacts() {
    return std::nullopt;
}

std::map<std::string, std::string> ReadHardwareIdFields(const SystemRoots& where, size_t limit) {
    const SystemFolders roots = FoldersOf(where);
    static const char* const kFields[] = {"sys_vendor",   "product_family", "product_name",
                                          "product_sku",  "bios_vendor",    "bios_version",
                                          "bios_release", "board_vendor",   "board_name"};
    std::map<std::string, std::string> fields;
    // Each field is read on its own; an unreadable or blank one is left out of the map rather than
    // stored empty.
    for (const char* field : kFields) {
        std::string text;
        // A little more than the limit, so that trailing blanks do not eat into it.
        if (!ReadFileHead(roots.sys + "/class/dmi/id/" + field, limit + 64, text))
            continue;
        // Cut at the first zero byte, trimmed, then capped: with limit 64 up to 128 bytes are read
        // and at most 64 kept.
        text = Trim(text.substr(0, text.find('\0')));
        if (text.size() > limit)
            text.resize(limit);
        if (!text.empty())
            fields[field] = text;
    }
    return fields;
}

}  // namespace platform
