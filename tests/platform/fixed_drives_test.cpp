// Fixed drives, their volume serials and discard support, read from trees made by the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/fixed_drives.h"
#include "platform/posix/os_release.h"
#include "platform/posix/volume_serial.h"
#include "support/process_runner.h"
#include "support/system_tree.h"

using platform::FixedDrive;
using testsupport::SystemTree;

namespace {

// Reduces the drive list to its mount points so order and membership can be compared in one check.
std::vector<std::string> MountPoints(const std::vector<FixedDrive>& drives) {
    std::vector<std::string> points;
    for (const FixedDrive& drive : drives)
        points.push_back(drive.mountPoint);
    return points;
}

}  // namespace

TEST(FixedDrivesTest, OnlyLocalNonRemovableBlockDevicesInMountPointOrder) {
    SystemTree tree;
    tree.AddDisk("sda", 8, 0);
    tree.AddPartition("sda", "sda1", 8, 1);
    tree.AddPartition("sda", "sda2", 8, 2);
    tree.AddPartition("sda", "sda3", 8, 3);
    tree.AddDisk("nvme0n1", 259, 0);
    tree.AddDisk("sdb", 8, 16, /*removable=*/true);
    tree.AddPartition("sdb", "sdb1", 8, 17);
    tree.AddDisk("loop3", 7, 3);
    tree.AddDisk("zram0", 252, 0);
    tree.AddDisk("ram0", 1, 0);

    // Mounts with device major 0, the removable disk, and the loop, zram and ram devices all
    // appear in the table, yet none of them may show up in the result below.
    tree.AddMount(8, 2, "/home", "ext4", "/dev/sda2");
    tree.AddMount(0, 25, "/tmp", "tmpfs", "tmpfs");
    tree.AddMount(8, 17, "/media/usb", "vfat", "/dev/sdb1");
    tree.AddMount(7, 3, "/snap/core/1", "squashfs", "/dev/loop3");
    tree.AddMount(252, 0, "/var/cache", "ext4", "/dev/zram0");
    tree.AddMount(1, 0, "/ramdisk", "ext2", "/dev/ram0");
    tree.AddMount(0, 40, "/net", "nfs4", "server:/export");
    tree.AddMount(259, 0, "/srv/data disk", "xfs", "/dev/nvme0n1");
    tree.AddMount(8, 3, "/boot/efi", "vfat", "/dev/sda3");
    tree.AddMount(8, 1, "/", "ext4", "/dev/sda1");
    // The same device again under a later mount point counts once.
    tree.AddMount(8, 1, "/var/lib/bind", "ext4", "/dev/sda1");
    // A file bound into the tree is no drive.
    tree.AddMount(8, 2, "/etc/hosts", "ext4", "/dev/sda2");
    // The bind target is replaced by a plain file, so the mount at /etc/hosts names a file rather
    // than a folder and is dropped.
    std::filesystem::remove(tree.Path("mnt/etc/hosts"));
    testsupport::WriteFile(tree.Path("mnt/etc/hosts"), "");

    // The result is sorted by mount point, keeps "/" for sda1 rather than its later bind, and
    // keeps the space in the last mount point.
    const std::vector<FixedDrive> drives = platform::ListFixedDriveMounts(tree.roots());
    EXPECT_EQ(MountPoints(drives),
              (std::vector<std::string>{"/", "/boot/efi", "/home", "/srv/data disk"}));
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].source, "/dev/sda1");
    EXPECT_EQ(drives[0].fsType, "ext4");
    // Of the drives checked, only the one mounted at "/" is marked as holding the system.
    EXPECT_TRUE(drives[0].holdsSystem);
    EXPECT_FALSE(drives[1].holdsSystem);
    EXPECT_GT(drives[0].freeBytes, 0u);
}

TEST(FixedDrivesTest, BrokenMountTablesGiveNoDrives) {
    // Each table is malformed in a different way: empty, all NUL bytes, a line cut short before or
    // after the " - " separator, or a device field that is not two numbers. None may yield a
    // drive.
    const std::string cases[] = {
        "",
        std::string(5000, '\0'),
        "28 1 8:1 / / rw\n",                      // no separator
        "28 1 8:1 / / rw - ext4\n",               // no source
        "28 1 x:y / / rw - ext4 /dev/sda1 rw\n",  // no device number
        "28 1 8:1\n",
    };
    for (const std::string& table : cases) {
        SystemTree tree;
        tree.AddDisk("sda", 8, 1);
        tree.Write("proc/self/mountinfo", table);
        EXPECT_TRUE(platform::ListFixedDriveMounts(tree.roots()).empty()) << table;
    }
    // A tree with no mountinfo file at all also gives an empty list.
    SystemTree missing;
    std::filesystem::remove(missing.Path("proc/self/mountinfo"));
    EXPECT_TRUE(platform::ListFixedDriveMounts(missing.roots()).empty());
}

TEST(FixedDrivesTest, DiscardSupportIsTheWholeDisks) {
    struct Case {
        const char* discardMaxBytes;
        bool partition;
        bool expected;
    } cases[] = {
        {"2147450880", true, true}, {"4294966784", false, true}, {"0", true, false},
        {"", false, false},         {"junk", true, false},       {"00", false, false},
    };
    // Zero, empty, non-numeric and "00" all count as no discard support; only a positive number
    // read for the disk turns it on.
    for (const Case& c : cases) {
        SystemTree tree;
        // Only the whole disk sda carries the discard value, so a partition 8:1 must get its
        // answer from that disk for the partition cases to pass.
        tree.AddDisk("sda", 8, 0, false, c.discardMaxBytes);
        FixedDrive drive;
        drive.device = c.partition ? "8:1" : "8:0";
        if (c.partition)
            tree.AddPartition("sda", "sda1", 8, 1);
        EXPECT_EQ(platform::DriveSupportsDiscard(tree.roots(), drive), c.expected)
            << c.discardMaxBytes;
    }
}

TEST(FixedDrivesTest, SerialFromFilesystemIdentifiers) {
    struct Case {
        const char* type;
        const char* id;
        std::optional<uint32_t> serial;
    } cases[] = {
        {"vfat", "1A2B-3C4D", 0x1A2B3C4Du},
        {"exfat", "0000-00ff", 0xFFu},
        {"vfat", "1A2B3C4D", std::nullopt},
        {"vfat", "1A2B-3C4G", std::nullopt},
        {"ntfs", "0123456789ABCDEF", 0x89ABCDEFu},
        {"ntfs", "0123456789ABCDE", std::nullopt},
        {"ext4", "3f2a9c1e-7b4d-4e2a-9c1e-0123456789ab", 0x3f2a9c1eu},
        {"btrfs", "00000000-0000-0000-0000-000000000000", 0u},
        {"xfs", "3f2a9c1", std::nullopt},
        {"ext4", "zz2a9c1e-7b4d", std::nullopt},
        {"ext4", "", std::nullopt},
    };
    // vfat and exfat join the two four-digit hex halves around the dash, so "0000-00ff" gives
    // 0xFF. ntfs needs exactly 16 hex digits and keeps the last eight, giving 0x89ABCDEF. ext4,
    // btrfs and xfs take the first eight hex digits, so an all-zero UUID gives 0 and seven digits
    // give nothing.
    for (const Case& c : cases)
        EXPECT_EQ(platform::VolumeSerialFromId(c.type, c.id), c.serial) << c.type << " " << c.id;
}

TEST(FixedDrivesTest, SerialFromTheDeviceDatabaseElseFromTheFilesystemItself) {
    SystemTree tree;
    tree.AddDisk("sda", 8, 0);
    tree.AddPartition("sda", "sda1", 8, 1);
    tree.AddPartition("sda", "sda2", 8, 2);
    FixedDrive drive;
    drive.device = "8:1";
    drive.fsType = "vfat";
    drive.source = tree.dir() / "missing-device";
    // With no database record and a source path that does not exist, there is nothing to read, so
    // no serial comes back.
    EXPECT_EQ(platform::ReadVolumeSerial(tree.roots(), drive), std::nullopt);
    // Once a record for 8:1 exists, its identifier is converted as in the previous test.
    tree.AddUdevRecord(8, 1, "1A2B-3C4D", "vfat");
    EXPECT_EQ(platform::ReadVolumeSerial(tree.roots(), drive), 0x1A2B3C4Du);

    // Real filesystem images, read by probing: no record in the database for 8:2.
    struct Image {
        std::vector<std::string> make;  // command, with the image path appended
        const char* type;
        uint32_t serial;
    } images[] = {
        {{"mkfs.ext4", "-q", "-F", "-U", "3f2a9c1e-7b4d-4e2a-9c1e-0123456789ab"},
         "ext4",
         0x3f2a9c1eu},
        {{"mkfs.vfat", "-C", "-i", "1A2B3C4D"}, "vfat", 0x1A2B3C4Du},
    };
    for (const Image& image : images) {
        const std::string path = tree.dir() / (std::string(image.type) + ".img");
        std::vector<std::string> arguments(image.make.begin() + 1, image.make.end());
        arguments.push_back(path);
        // mkfs.ext4 writes into an existing file, so a file of 4 << 20 = 4194304 bytes is made
        // first. mkfs.vfat with -C makes the image itself and takes its size in blocks after the
        // path.
        if (image.make[0] == "mkfs.ext4") {
            testsupport::WriteFile(path, "");
            std::filesystem::resize_file(path, 4 << 20);
        } else {
            arguments.push_back("4096");
        }
        testsupport::ProcessResult made =
            testsupport::RunProcess("/sbin/" + image.make[0], arguments);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        FixedDrive onImage;
        onImage.device = "8:2";
        onImage.fsType = image.type;
        onImage.source = path;
        // Device 8:2 has no record, so these serials can only come from reading the image named as
        // source.
        EXPECT_EQ(platform::ReadVolumeSerial(tree.roots(), onImage), image.serial) << image.type;
    }
}

TEST(SystemInfoTest, WidthIsTheKernelsNotTheProgramsOwn) {
    struct Case {
        const char* machine;
        bool wide;
    } cases[] = {{"x86_64", true},  {"aarch64", true}, {"riscv64", true}, {"s390x", true},
                 {"ppc64le", true}, {"i686", false},   {"armv7l", false}, {"", false}};
    // Each 64-bit machine name counts as wide whatever this binary was built for; 32-bit names and
    // an empty string do not.
    for (const Case& c : cases)
        EXPECT_EQ(platform::posix::IsWideMachine(c.machine), c.wide) << c.machine;
}
