/*
 * Gathers a short description of the PC and shapes it into the hardware report's form fields. Each
 * Get function reads one fact through the platform layer and turns a failed read into a fixed
 * error text. CollectReportValues calls them all to fill a ReportValues, and BuildReportBody joins
 * those values, unescaped, into one body. ReportHostPath picks the host and path that body is
 * posted to. FormatOsName, FormatRamSize, WindowsVersionCode and DirectXVersionText only transform
 * the values they are given and read nothing from the system.
 */
#include "pcinfo/hardware_report.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "net/http.h"
#include "pcinfo/digests.h"
#include "platform/deployment.h"
#include "platform/fixed_drives.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace pcinfo {

const char kReportHashPrefix[] = "Push-HwInfo#";

namespace {

const char kOsFailed[] = "OS information load failed.";
const char kCpuFailed[] = "CPU information load failed.";
const char kDirectXFailed[] = "DirectX version information load failed.";

// Up to the first zero byte and at most kReportValueLimit bytes.
std::string Capped(std::string value) {
    // find returns npos when there is no zero byte, and substr(0, npos) keeps the whole string.
    // The size cap comes after, so a 2000-byte value with a zero at index 10 keeps 10 bytes.
    value = value.substr(0, value.find('\0'));
    if (value.size() > kReportValueLimit)
        value.resize(kReportValueLimit);
    return value;
}

// A decimal integer as the C runtime reads one: leading blanks, a sign, then digits only;
// 0 when there are none, clamped to the int range.
long long LeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Saturating at INT_MAX + 1 keeps a long run of digits from overflowing long long. That
        // one extra lets the negative branch reach INT_MIN: "-99999999999" gives INT_MIN and
        // "99999999999" gives INT_MAX.
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : -value;
    return value > INT_MAX ? INT_MAX : value;
}

// firstCharacter is 1-based. For 0 the subtraction wraps to SIZE_MAX, which the bound rejects, so
// 0 returns empty just like a start past the end.
std::string Window(const std::string& text, size_t firstCharacter, size_t length) {
    if (firstCharacter - 1 >= text.size())
        return "";
    return text.substr(firstCharacter - 1, length);
}

std::string FreeMiB(uint64_t freeBytes) {
    // Shifting by 20 divides by 1048576 and rounds down, so 1.5 MiB free shows as 1.
    return std::to_string(freeBytes >> 20);
}

}  // namespace

std::string MakeSpecHash(const std::string& text) {
    Md5 md5;
    md5.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    md5.Finalize();
    return platform::AsciiUpper(md5.HexDigest());
}

std::string FormatOsName(const std::string& productName, bool wide,
                         const std::optional<std::string>& currentVersion,
                         const std::string& currentBuild) {
    std::string product = productName;
    // Only the leading digits count, so a build of "22621" turns "Windows 10 Pro" into "Windows 11
    // Pro". A non-numeric build reads as 0 and leaves the name unchanged.
    if (LeadingInteger(currentBuild) > 22000)
        product = platform::ReplaceAll(product, "10", "11");
    std::string result = product + " " + (wide ? "64 bit" : "32 bit") + " ";
    // Without a version the text keeps its trailing space, as in "Windows 10 Pro 64 bit ".
    if (!currentVersion)
        return result;
    return result + "(" + *currentVersion + ", Build " + currentBuild + ")";
}

std::string FormatRamSize(uint64_t totalBytes) {
    // An odd MiB count is rounded up to even, so 8191 becomes "8192MB" while 8192 stays.
    uint64_t mib = totalBytes >> 20;
    if (mib % 2 == 1)
        ++mib;
    return std::to_string(mib) + "MB";
}

// Every major-6 minor other than 0 and 1 gives 8, so 6.2 and 6.3 both map to 8.
int WindowsVersionCode(unsigned major, unsigned minor) {
    if (major == 10)
        return 10;
    if (major == 6)
        return minor == 0 ? 6 : minor == 1 ? 7 : 8;
    return 0;
}

std::string DirectXVersionText(const std::string& versionText, int windowsCode) {
    // For "4.09.00.0904", characters 3 to 6 are "09.0" and 6 to 9 are "00.0", so d1 is 9 and d2 is
    // 0.
    const long long d1 = LeadingInteger(Window(versionText, 3, 4));
    const long long d2 = LeadingInteger(Window(versionText, 6, 4));
    // Only d1 == 0 consults d2, and only d1 == 9 consults the Windows code. Any other value,
    // including a negative or clamped one, falls to the default.
    switch (d1) {
        case 0:
            if (d2 == 6000)
                return "DirectX 10.0";
            if (d2 == 6001 || d2 == 6002)
                return "DirectX 11.0";
            return "DirectX 12.0";
        case 1:
            return "DirectX 11.0";
        case 2:
            return "DirectX 11.1";
        case 3:
            return "DirectX 11.2";
        // Example: "4.09.00.0904" on Windows 7 (major 6, minor 1, code 7) gives "DirectX 11.0".
        case 9:
            if (windowsCode == 10)
                return "DirectX 12.0";
            if (windowsCode == 8 || windowsCode == 7)
                return "DirectX 11.0";
            if (windowsCode == 6)
                return "DirectX 10.0";
            return "DirectX 9.0c";
        default:
            return "DirectX 9.0c";
    }
}

std::string GetOsName(const platform::SystemRoots& roots) {
    const std::optional<platform::OsVersion> os = platform::ReadOsVersion(roots);
    if (!os)
        return kOsFailed;
    return FormatOsName(os->productName, os->wide, os->version, os->build);
}

std::string GetCpuName(const platform::SystemRoots& roots) {
    std::optional<std::string> name = platform::ReadProcessorName(roots);
    if (!name)
        return kCpuFailed;
    // The text is capped before trimming, so leading blanks count toward the byte limit.
    return platform::Trim(Capped(*name));
}

std::string GetVgaName(const platform::SystemRoots& roots) {
    return Capped(platform::ReadDisplayAdapterName(roots));
}

std::string GetRamSize() {
    return FormatRamSize(platform::ReadTotalMemoryBytes());
}

std::string GetHddSummary(const platform::SystemRoots& roots) {
    std::string summary;
    for (const platform::FixedDrive& drive : platform::ListFixedDriveMounts(roots))
        summary += "[" + drive.mountPoint + " - " + FreeMiB(drive.freeBytes) + "MB]";
    return Capped(summary);
}

std::string GetDirectXVersion() {
    const std::optional<platform::DirectXFacts> facts = platform::ReadDirectXFacts();
    if (!facts)
        return kDirectXFailed;
    return DirectXVersionText(facts->versionText,
                              WindowsVersionCode(facts->windowsMajor, facts->windowsMinor));
}

void ListFixedDrives(std::vector<std::string>& drives, const platform::SystemRoots& roots) {
    drives.clear();
    for (const platform::FixedDrive& drive : platform::ListFixedDriveMounts(roots))
        drives.push_back(platform::AsciiUpper(drive.mountPoint) + "|" + FreeMiB(drive.freeBytes));
}

int CountTrimDrives(const platform::SystemRoots& roots) {
    int count = 0;
    for (const platform::FixedDrive& drive : platform::ListFixedDriveMounts(roots)) {
        if (platform::DriveSupportsDiscard(roots, drive))
            ++count;
    }
    return count;
}

std::string BuildReportBody(const ReportValues& v) {
    return "hs=" + v.hs + "&os=" + v.os + "&cpu=" + v.cpu + "&vga=" + v.vga + "&ram=" + v.ram +
           "&hdd=" + v.hdd + "&ssd=" + std::to_string(v.ssd) + "&directx=" + v.directx;
}

ReportValues CollectReportValues(const std::string& encStr, const platform::SystemRoots& roots) {
    ReportValues values;
    // SendPcSpec refuses an encStr that would push prefix plus encStr past kReportHashInputLimit
    // before this runs.
    values.hs = MakeSpecHash(kReportHashPrefix + encStr);
    // GetOsName is capped here, while the other getters cap their own results or return short
    // fixed texts.
    values.os = Capped(GetOsName(roots));
    values.cpu = GetCpuName(roots);
    values.ram = GetRamSize();
    values.vga = GetVgaName(roots);
    values.hdd = GetHddSummary(roots);
    values.directx = GetDirectXVersion();
    values.ssd = CountTrimDrives(roots);
    return values;
}

std::string ReportHostPath(const std::string& mode, const std::string& encStr) {
    const auto& hosts = platform::CurrentDeployment().specApiHosts;
    // Any other mode, including an empty one, selects the development host.
    const bool live = platform::EqualsNoCase(mode, "live") || platform::EqualsNoCase(mode, "real");
    return (live ? hosts.live : hosts.dev) + "/pcspec/send/" + UrlPathSegment(encStr);
}

}  // namespace pcinfo
