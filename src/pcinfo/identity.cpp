/*
 * Derives the PC identity values that the registration commands send. These are a node value from
 * a fresh time-based UUID, the system volume's serial, a hardware ID, and SHA-256 digests pairing
 * the node or the hardware ID with the serial. The hardware ID is the stored one when present.
 * Otherwise HardwareIdFields maps DMI file contents to field names, and ComputeHardwareId hashes
 * the first variant from HardwareIdVariants whose fields all exist into a name-based GUID.
 * BuildPcIdentity fills the node, the hex serial and the node digest in one call.
 */
#include "pcinfo/identity.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "pcinfo/digests.h"
#include "platform/fixed_drives.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

namespace pcinfo {
namespace {

// The name space of hardware IDs, 70ffd812-4c7f-4c7d-0000-000000000000, in network byte order.
constexpr uint8_t kHardwareIdNamespace[16] = {0x70, 0xff, 0xd8, 0x12, 0x4c, 0x7f, 0x4c, 0x7d,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The hardware ID variants, most specific first, by their field names.
const std::vector<std::vector<const char*>>& HardwareIdVariants() {
    // The order decides the result, because ComputeHardwareId stops at the first variant whose
    // fields all exist. A system without ProductSku skips the first variant and uses the second
    // when the rest are known.
    static const std::vector<std::vector<const char*>> kVariants = {
        {"Manufacturer", "Family", "ProductName", "ProductSku", "BiosVendor", "BiosVersion",
         "BiosMajorRelease", "BiosMinorRelease"},
        {"Manufacturer", "Family", "ProductName", "BiosVendor", "BiosVersion", "BiosMajorRelease",
         "BiosMinorRelease"},
        {"Manufacturer", "ProductName", "BiosVendor", "BiosVersion", "BiosMajorRelease",
         "BiosMinorRelease"},
        {"Manufacturer", "Family", "ProductName", "ProductSku", "BaseboardManufacturer",
         "BaseboardProduct"},
        {"Manufacturer", "Family", "ProductName", "ProductSku"},
        {"Manufacturer", "Family", "ProductName"},
        {"Manufacturer", "ProductSku", "BaseboardManufacturer", "BaseboardProduct"},
        {"Manufacturer", "ProductSku"},
        {"Manufacturer", "ProductName", "BaseboardManufacturer", "BaseboardProduct"},
        {"Manufacturer", "ProductName"},
        {"Manufacturer", "Family", "BaseboardManufacturer", "BaseboardProduct"},
        {"Manufacturer", "Family"},
        // Manufacturer + EnclosureKind is left out: the enclosure is not among the fields read.
        {"Manufacturer", "BaseboardManufacturer", "BaseboardProduct"},
        {"Manufacturer"},
    };
    return kVariants;
}

// "04" style release numbers from sysfs's decimal "major.minor".
bool SplitRelease(const std::string& release, std::string& major, std::string& minor) {
    unsigned a = 0, b = 0;
    char tail = 0;
    // The 7-byte bound admits at most "255.255". A return of exactly 2 means nothing followed the
    // minor number, since any trailing character would fill `tail` and make it 3.
    if (release.size() > 7 || std::sscanf(release.c_str(), "%u.%u%c", &a, &b, &tail) != 2 ||
        a > 255 || b > 255)
        return false;
    char text[8];
    // Each number becomes two lower-case hex digits, so "5.17" gives "05" and "11".
    std::snprintf(text, sizeof text, "%02x", a);
    major = text;
    std::snprintf(text, sizeof text, "%02x", b);
    minor = text;
    return true;
}

std::map<std::string, std::string> HardwareIdFields(const std::map<std::string, std::string>& dmi) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"sys_vendor", "Manufacturer"},
        {"product_family", "Family"},
        {"product_name", "ProductName"},
        {"product_sku", "ProductSku"},
        {"bios_vendor", "BiosVendor"},
        {"bios_version", "BiosVersion"},
        {"board_vendor", "BaseboardManufacturer"},
        {"board_name", "BaseboardProduct"},
    };
    std::map<std::string, std::string> fields;
    for (const auto& [file, name] : kNames) {
        auto found = dmi.find(file);
        // Whitespace-only values count as absent, which removes every variant that needs that
        // field.
        if (found != dmi.end() && !platform::Trim(found->second).empty())
            fields[name] = platform::Trim(found->second);
    }
    auto release = dmi.find("bios_release");
    std::string major, minor;
    // Both release parts are set together or not at all, so a malformed bios_release rules out the
    // first three variants.
    if (release != dmi.end() && SplitRelease(platform::Trim(release->second), major, minor)) {
        fields["BiosMajorRelease"] = major;
        fields["BiosMinorRelease"] = minor;
    }
    return fields;
}

std::string FormatGuid(const uint8_t* b) {
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string Cut(const std::string& piece) {
    return piece.size() > kPieceLimit ? piece.substr(0, kPieceLimit) : piece;
}

}  // namespace

std::string GetMacAddress() {
    // The UUID's last six bytes are printed as 12 hex digits; text[16] holds those 12 and the
    // terminator.
    const platform::TimeBasedUuid uuid = platform::NewTimeBasedUuid();
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", uuid.bytes[10], uuid.bytes[11],
                  uuid.bytes[12], uuid.bytes[13], uuid.bytes[14], uuid.bytes[15]);
    return text;
}

uint32_t GetSystemVolumeSerial(const platform::SystemRoots& roots) {
    const std::vector<platform::FixedDrive> drives = platform::ListFixedDriveMounts(roots);
    // Only when the system's drive is the first fixed drive ("/" sorts first on POSIX).
    if (drives.empty() || !drives.front().holdsSystem)
        return 0;
    // An unreadable serial also yields 0, so 0 covers both "system drive not first" and "no
    // serial".
    return platform::ReadVolumeSerial(roots, drives.front()).value_or(0);
}

std::string ComputeHardwareId(const std::map<std::string, std::string>& dmi) {
    const std::map<std::string, std::string> fields = HardwareIdFields(dmi);
    for (const auto& variant : HardwareIdVariants()) {
        std::string joined;
        bool complete = true;
        for (const char* name : variant) {
            auto found = fields.find(name);
            if (found == fields.end()) {
                complete = false;
                break;
            }
            if (!joined.empty())
                joined += '&';
            joined += found->second;
        }
        if (!complete)
            continue;
        const std::u16string wide = platform::Utf8ToUtf16(joined);
        std::string input(reinterpret_cast<const char*>(kHardwareIdNamespace), 16);
        // The name is hashed as UTF-16 little-endian after the 16 namespace bytes: each code unit
        // adds its low byte, then its high byte, so "A" adds 0x41 0x00.
        for (char16_t unit : wide) {
            input += static_cast<char>(unit & 0xff);
            input += static_cast<char>(unit >> 8);
        }
        std::string hash = Sha1(input);
        // Only the first 16 of SHA-1's 20 bytes are used, since FormatGuid reads b[0] to b[15].
        auto* b = reinterpret_cast<uint8_t*>(hash.data());
        // Name-based with SHA-1 (version 5), RFC 4122 variant.
        b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x50);
        b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
        return FormatGuid(b);
    }
    // This is reached only when Manufacturer is missing, because the last variant needs nothing
    // else.
    return "";
}

std::string GetComputerHardwareId(const platform::SystemRoots& roots) {
    // A stored ID is used as read, letter case included. Only an absent or empty one is computed
    // from the DMI fields.
    std::string guid = platform::ReadStoredHardwareId().value_or("");
    if (guid.empty())
        guid = ComputeHardwareId(platform::ReadHardwareIdFields(roots, kPieceLimit));
    // For a computed ID, removing braces and dashes leaves 32 hex digits.
    guid = platform::RemoveAll(guid, '{');
    guid = platform::RemoveAll(guid, '-');
    return platform::RemoveAll(guid, '}');
}

std::string SerialHex(uint32_t serial) {
    char text[16];
    // %X prints upper case without leading zeros, so 0x0A1B2C3D becomes "A1B2C3D".
    std::snprintf(text, sizeof text, "%X", serial);
    return text;
}

std::string SerialDecimal(uint32_t serial) {
    return std::to_string(serial);
}

std::string PieceHash(const std::string& first, const std::string& second) {
    Sha256 sha;
    // Each piece is cut separately before joining, so a 300-byte first piece contributes 259 bytes
    // and the second follows in full up to its own limit.
    return sha.HashHex(Cut(first) + Cut(second));
}

std::string BuildPcIdentity(std::string& digest, std::string& mac, std::string& serialHex,
                            const platform::SystemRoots& roots) {
    mac = GetMacAddress();
    const uint32_t serial = GetSystemVolumeSerial(roots);
    serialHex = SerialHex(serial);
    // The digest hashes the node with the decimal serial, while serialHex carries the hex form.
    digest = PieceHash(mac, SerialDecimal(serial));
    return digest;
}

}  // namespace pcinfo
