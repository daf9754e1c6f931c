/*
 * Fills a temporary folder with files in the formats Linux uses for /proc/self/mountinfo,
 * /sys/block, /sys/dev/block and /run/udev/data, and hands the folder out as the fixture root in
 * roots(). The constructor makes the base folders and an empty mount table; each AddMount appends
 * one line and rewrites the whole table, so mounts accumulate in call order.
 */
#include "support/system_tree.h"

#include <filesystem>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string DeviceNumber(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

std::string EscapeBlanks(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

}  // namespace

SystemTree::SystemTree() {
    roots_.fixture = dir_.path();
    fs::create_directories(Path("sys/dev/block"));
    fs::create_directories(Path("mnt"));
    Write("proc/self/mountinfo", "");
}

std::string SystemTree::Path(const std::string& relativePath) const {
    return dir_ / relativePath;
}

void SystemTree::Write(const std::string& relativePath, const std::string& content) const {
    WriteFile(dir_ / relativePath, content);
}

void SystemTree::AddDisk(const std::string& disk, unsigned major, unsigned minor, bool removable,
                         const std::string& discardMaxBytes) {
    const std::string folder = "sys/block/" + disk;
    Write(folder + "/removable", removable ? "1\n" : "0\n");
    Write(folder + "/queue/discard_max_bytes", discardMaxBytes + "\n");
    Write(folder + "/dev", DeviceNumber(major, minor) + "\n");
    // The link target is relative to sys/dev/block, so "../../block/sda" resolves to
    // sys/block/sda; 8:0 becomes sys/dev/block/8:0. create_directory_symlink throws if the link
    // exists, so each major:minor can be added once.
    fs::create_directory_symlink("../../block/" + disk,
                                 Path("sys/dev/block/") + DeviceNumber(major, minor));
}

void SystemTree::AddPartition(const std::string& disk, const std::string& partition, unsigned major,
                              unsigned minor) {
    const std::string folder = "sys/block/" + disk + "/" + partition;
    Write(folder + "/partition", "1\n");
    Write(folder + "/dev", DeviceNumber(major, minor) + "\n");
    fs::create_directory_symlink("../../block/" + disk + "/" + partition,
                                 Path("sys/dev/block/") + DeviceNumber(major, minor));
}

void SystemTree::AddMount(unsigned major, unsigned minor, const std::string& mountPoint,
                          const std::string& fsType, const std::string& source) {
    // Mount ids start at 20 and grow by one, and the same number is the shared peer group. The
    // first AddMount(8, 1, "/", "ext4", "/dev/sda1") writes "20 1 8:1 / / rw,relatime shared:20 -
    // ext4 /dev/sda1 rw".
    const int id = nextMountId_++;
    mountTable_ += std::to_string(id) + " 1 " + DeviceNumber(major, minor) + " / " +
                   EscapeBlanks(mountPoint) + " rw,relatime shared:" + std::to_string(id) + " - " +
                   fsType + " " + EscapeBlanks(source) + " rw\n";
    Write("proc/self/mountinfo", mountTable_);
    // The mount point is appended to mnt as written, so "/" lands on mnt itself and "/data" on
    // mnt/data.
    fs::create_directories(Path("mnt") + mountPoint);
}

void SystemTree::AddUdevRecord(unsigned major, unsigned minor, const std::string& uuid,
                               const std::string& fsType) {
    // The file is named "b" plus major:minor, e.g. run/udev/data/b8:1; its lines carry the by-uuid
    // link, the filesystem UUID and its type.
    Write("run/udev/data/b" + DeviceNumber(major, minor),
          "S:disk/by-uuid/" + uuid + "\nI:1234\nE:ID_FS_UUID=" + uuid +
              "\nE:ID_FS_UUID_ENC=" + uuid + "\nE:ID_FS_TYPE=" + fsType + "\nG:systemd\n");
}

}  // namespace testsupport
