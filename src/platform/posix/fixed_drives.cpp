/*
 * Finds the mounted disks that belong to this machine and reads facts about them. ListMounts
 * parses the mountinfo table and drops the listed file system types. It also drops block devices
 * that sysfs shows with an excluded name prefix or marked removable, then keeps one entry per
 * device together with its free bytes. ReadVolumeSerial turns the file system UUID into a 32-bit
 * serial: the UUID comes from the device manager or its database, otherwise from a blkid probe.
 * DriveSupportsDiscard reads the whole disk's discard limit. Every path is built on the folders
 * FoldersOf gives for the roots.
 */
#include "platform/fixed_drives.h"

#include <blkid/blkid.h>
#include <libudev.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "platform/posix/system_folders.h"
#include "platform/posix/volume_serial.h"
#include "platform/text.h"

namespace platform {
namespace {

using posix::FoldersOf;
using posix::ReadFileHead;
using posix::SystemFolders;

namespace fs = std::filesystem;

// Far above any real mount table; a larger one is read only this far.
constexpr size_t kMountTableLimit = 4 << 20;
// Cap for the one-line sysfs attributes read through ReadSmall.
constexpr size_t kSmallFileLimit = 4096;

// Block devices that hold no disk of this PC.
bool IsExcludedDeviceName(const std::string& name) {
    // Matching is by prefix, so "loop7", "zram0" and "sr0" are all excluded.
    for (const char* prefix : {"loop", "zram", "ram", "nbd", "rbd", "fd", "sr"}) {
        if (name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

bool IsExcludedFsType(const std::string& type) {
    static const std::set<std::string> kVirtual = {
        "overlay", "tmpfs", "ramfs",    "squashfs", "nfs", "nfs4", "cifs",
        "smb3",    "9p",    "virtiofs", "ceph",     "afs", "sshfs"};
    // Any type that starts with "fuse" is excluded along with the listed ones.
    return kVirtual.count(type) > 0 || type.rfind("fuse", 0) == 0;
}

// Undoes the octal escapes (\040 for a blank) of the mount table.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits, the first of them 0 to 3 so that the
        // value fits a byte, is decoded. "a\040b" becomes "a b" since 0*64+4*8+0 is 32; anything
        // else is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string ReadSmall(const std::string& path) {
    std::string text;
    ReadFileHead(path, kSmallFileLimit, text);
    return Trim(text);
}

// The sysfs folder of a block device and of its whole disk (the same for a whole disk).
struct BlockFolders {
    fs::path device;
    fs::path disk;
};

std::optional<BlockFolders> FindBlockFolders(const SystemFolders& roots,
                                             const std::string& device) {
    std::error_code error;
    const fs::path link = fs::path(roots.sys) / "dev/block" / device;
    // The dev/block entry is named major:minor, and resolving it yields the device's own sysfs
    // folder.
    fs::path folder = fs::canonical(link, error);
    if (error || !fs::is_directory(folder, error))
        return std::nullopt;
    BlockFolders folders{folder, folder};
    // A partition's folder holds a partition file and lies inside its disk's folder, so the parent
    // is the whole disk.
    if (fs::exists(folder / "partition", error))
        folders.disk = folder.parent_path();
    return folders;
}

bool IsRemovable(const BlockFolders& folders) {
    // It is enough for either the partition or its disk to be marked removable.
    return ReadSmall((folders.device / "removable").string()) == "1" ||
           ReadSmall((folders.disk / "removable").string()) == "1";
}

// A device number as the kernel writes it, "major:minor".
bool ParseDeviceNumber(const std::string& text, unsigned& major, unsigned& minor) {
    char colon = 0;
    std::istringstream numbers(text);
    // For "8:1" this yields 8 and 1; text without the colon fails.
    return static_cast<bool>(numbers >> major >> colon >> minor) && colon == ':';
}

struct MountEntry {
    std::string device;  // "major:minor"
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

std::optional<MountEntry> ParseMountLine(const std::string& line) {
    std::istringstream in(line);
    std::string id, parent, devnum, root, mountPoint, field;
    // Fields are separated by whitespace. The mount ID, parent ID, major:minor, root and mount
    // point come first.
    if (!(in >> id >> parent >> devnum >> root >> mountPoint))
        return std::nullopt;
    // Optional fields run up to the lone "-".
    while (in >> field && field != "-") {
    }
    MountEntry entry;
    // The file system type and the mount source follow the separator; a line without the separator
    // is rejected.
    if (field != "-" || !(in >> entry.fsType >> entry.source))
        return std::nullopt;
    unsigned major = 0, minor = 0;
    if (!ParseDeviceNumber(devnum, major, minor))
        return std::nullopt;
    // Reprinting the numbers gives one canonical form, so "08:01" becomes "8:1".
    entry.device = std::to_string(major) + ":" + std::to_string(minor);
    entry.mountPoint = Unescape(mountPoint);
    entry.source = Unescape(entry.source);
    entry.fsType = Unescape(entry.fsType);
    return entry;
}

bool ParseHex32(const std::string& digits, uint32_t& value) {
    // At most eight digits are accepted, so the result always fits in 32 bits.
    if (digits.empty() || digits.size() > 8)
        return false;
    value = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        // Each digit shifts the value one hex place: "1A" gives 1*16+10 = 26.
        value = value * 16 + static_cast<uint32_t>(v);
    }
    return true;
}

// ID_FS_UUID and ID_FS_TYPE as the device manager recorded them.
struct FsIdentity {
    std::string uuid;
    std::string type;
};

std::optional<FsIdentity> IdentityFromUdevLibrary(const FixedDrive& drive) {
    unsigned major = 0, minor = 0;
    if (!ParseDeviceNumber(drive.device, major, minor))
        return std::nullopt;
    // The context and the device are released by their unref functions when the pointers go out of
    // scope.
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), &udev_unref);
    if (!context)
        return std::nullopt;
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_devnum(context.get(), 'b', makedev(major, minor)), &udev_device_unref);
    if (!device)
        return std::nullopt;
    const char* uuid = udev_device_get_property_value(device.get(), "ID_FS_UUID");
    const char* type = udev_device_get_property_value(device.get(), "ID_FS_TYPE");
    // Without a UUID no serial can be derived, so a type alone is not returned.
    if (uuid == nullptr || *uuid == '\0')
        return std::nullopt;
    return FsIdentity{uuid, type != nullptr ? type : ""};
}

// The same record read from a database tree of the device manager's own format.
std::optional<FsIdentity> IdentityFromUdevDatabase(const SystemFolders& roots,
                                                   const FixedDrive& drive) {
    std::string text;
    // The database file of a block device is named "b" followed by major:minor, for example
    // data/b8:1.
    const std::string path = roots.udev + "/data/b" + drive.device;
    if (!ReadFileHead(path, 64 * 1024, text))
        return std::nullopt;
    FsIdentity identity;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // 13 is the length of either prefix, so substr keeps only the value; a later line with the
        // same key overwrites an earlier one.
        if (line.rfind("E:ID_FS_UUID=", 0) == 0)
            identity.uuid = line.substr(13);
        else if (line.rfind("E:ID_FS_TYPE=", 0) == 0)
            identity.type = line.substr(13);
    }
    if (identity.uuid.empty())
        return std::nullopt;
    return identity;
}

std::optional<FsIdentity> IdentityFromProbe(const FixedDrive& drive) {
    // Probing needs a device path, so a source that is not an absolute path is skipped.
    if (drive.source.empty() || drive.source[0] != '/')
        return std::nullopt;
    std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
        blkid_new_probe_from_filename(drive.source.c_str()), &blkid_free_probe);
    if (!probe)
        return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    // Only the superblock UUID and type are requested. A safe probe fails when it finds nothing or
    // an ambiguous result.
    if (blkid_do_safeprobe(probe.get()) != 0)
        return std::nullopt;
    const char* uuid = nullptr;
    const char* type = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "UUID", &uuid, nullptr) != 0 || uuid == nullptr)
        return std::nullopt;
    FsIdentity identity{uuid, ""};
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) == 0 && type != nullptr)
        identity.type = type;
    return identity;
}

std::vector<FixedDrive> ListMounts(const SystemFolders& roots) {
    std::string table;
    if (!ReadFileHead(roots.proc + "/self/mountinfo", kMountTableLimit, table))
        return {};
    std::vector<FixedDrive> drives;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::optional<MountEntry> entry = ParseMountLine(line);
        if (!entry || entry->mountPoint.empty() || entry->mountPoint[0] != '/' ||
            IsExcludedFsType(entry->fsType))
            continue;
        std::optional<BlockFolders> folders = FindBlockFolders(roots, entry->device);
        // A device without a resolvable sysfs folder is skipped. So are excluded names, checked on
        // both the partition and the whole disk, and removable devices.
        if (!folders || IsExcludedDeviceName(folders->device.filename().string()) ||
            IsExcludedDeviceName(folders->disk.filename().string()) || IsRemovable(*folders))
            continue;
        FixedDrive drive;
        drive.mountPoint = entry->mountPoint;
        drive.source = entry->source;
        drive.fsType = entry->fsType;
        drive.device = entry->device;
        // Only the mount at "/" is marked as holding the system.
        drive.holdsSystem = drive.mountPoint == "/";
        drives.push_back(std::move(drive));
    }
    // Sorting by mount point before deduplication lets the lexicographically first mount of a
    // device win. A disk mounted at both "/" and "/srv/bind" keeps "/".
    std::stable_sort(drives.begin(), drives.end(), [](const FixedDrive& a, const FixedDrive& b) {
        return a.mountPoint < b.mountPoint;
    });

    std::vector<FixedDrive> fixed;
    std::set<std::string> seen;
    for (FixedDrive& drive : drives) {
        // The mount point is looked up below roots.mounts, which prefixes every path checked here.
        const std::string where = roots.mounts + drive.mountPoint;
        std::error_code error;
        struct statvfs info {};
        if (!fs::is_directory(where, error) || statvfs(where.c_str(), &info) != 0)
            continue;
        // A device is marked seen only after its mount proved reachable, so an unreachable first
        // mount leaves a later mount of the same device eligible.
        if (!seen.insert(drive.device).second)
            continue;
        // The drive's total free bytes, not only what an unprivileged user may still fill.
        drive.freeBytes = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
        fixed.push_back(std::move(drive));
    }
    return fixed;
}

}  // namespace

std::vector<FixedDrive> ListFixedDriveMounts(const SystemRoots& roots) {
    try {
        return ListMounts(FoldersOf(roots));
    } catch (const std::exception&) {
        // Out of memory on a monstrous table, or a folder that vanished while it was read.
        return {};
    }
}

std::optional<uint32_t> VolumeSerialFromId(const std::string& fsType, const std::string& id) {
    uint32_t value = 0;
    const std::string type = AsciiLower(fsType);
    // FAT serials appear as "ABCD-1234", and dropping the dash gives 0xABCD1234.
    if (type == "vfat" || type == "exfat" || type == "msdos") {
        if (id.size() != 9 || id[4] != '-' || !ParseHex32(id.substr(0, 4) + id.substr(5), value))
            return std::nullopt;
        return value;
    }
    if (type == "ntfs" || type == "ntfs3") {
        // The second parse overwrites the first, so the serial is the last eight of the sixteen
        // digits and the first half only has to be valid hex. For example, "0123456789ABCDEF"
        // yields 0x89ABCDEF.
        if (id.size() != 16 || !ParseHex32(id.substr(0, 8), value) ||
            !ParseHex32(id.substr(8), value))
            return std::nullopt;
        return value;
    }
    // Other types use the first eight hex digits of the UUID, so "1b2c3d4e-..." gives 0x1B2C3D4E.
    // A shorter id, or one with non-hex characters there, fails.
    if (id.size() < 8 || !ParseHex32(id.substr(0, 8), value))
        return std::nullopt;
    return value;
}

std::optional<uint32_t> ReadVolumeSerial(const SystemRoots& roots, const FixedDrive& drive) {
    // On the live system the device manager is asked directly; otherwise its database under the
    // roots is read.
    std::optional<FsIdentity> identity = roots.IsLiveSystem()
                                             ? IdentityFromUdevLibrary(drive)
                                             : IdentityFromUdevDatabase(FoldersOf(roots), drive);
    if (identity) {
        // If the record holds no type, the type from the mount table is used instead.
        if (std::optional<uint32_t> serial = VolumeSerialFromId(
                identity->type.empty() ? drive.fsType : identity->type, identity->uuid))
            return serial;
    }
    // Reached when no record exists or its UUID gives no serial; the probe then reads the device
    // itself.
    identity = IdentityFromProbe(drive);
    if (!identity)
        return std::nullopt;
    return VolumeSerialFromId(identity->type.empty() ? drive.fsType : identity->type,
                              identity->uuid);
}

bool DriveSupportsDiscard(const SystemRoots& roots, const FixedDrive& drive) {
    std::optional<BlockFolders> folders = FindBlockFolders(FoldersOf(roots), drive.device);
    if (!folders)
        return false;
    const std::string text = ReadSmall((folders->disk / "queue/discard_max_bytes").string());
    // The value must be 1 to 20 decimal digits, which is enough for any 64-bit count; anything
    // else counts as no support.
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Any nonzero digit means discard is supported: "0" and "000" give false, "2147450880" gives
    // true.
    return text.find_first_not_of('0') != std::string::npos;
}

}  // namespace platform
