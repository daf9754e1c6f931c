#pragma once
// A small stand-in for /proc, /sys, /run/udev, /etc and /usr/lib under a temporary folder, for
// the readers of system facts.
//
//     SystemTree tree;
//     tree.AddDisk("sda", 8, 0);
//     tree.AddPartition("sda", "sda1", 8, 1);
//     tree.AddMount(8, 1, "/", "ext4", "/dev/sda1");
//     tree.AddUdevRecord(8, 1, "3f2a9c1e-...", "ext4");
//     platform::ListFixedDriveMounts(tree.roots());
//
// Mount points are made as folders under Path("mnt"), so their free space can be asked.
#include <string>

#include "platform/system_roots.h"
#include "support/temp_dir.h"

namespace testsupport {

class SystemTree {
public:
    SystemTree();

    const platform::SystemRoots& roots() const { return roots_; }
    const TempDir& dir() const { return dir_; }
    // A path inside the tree ("sys/class/drm").
    std::string Path(const std::string& relativePath) const;

    // /sys/block/<disk> with removable and queue/discard_max_bytes, and its /sys/dev/block link.
    void AddDisk(const std::string& disk, unsigned major, unsigned minor, bool removable = false,
                 const std::string& discardMaxBytes = "0");
    void AddPartition(const std::string& disk, const std::string& partition, unsigned major,
                      unsigned minor);
    // One line of the mount table; blanks in the mount point are written as \040.
    void AddMount(unsigned major, unsigned minor, const std::string& mountPoint,
                  const std::string& fsType, const std::string& source);
    void AddUdevRecord(unsigned major, unsigned minor, const std::string& uuid,
                       const std::string& fsType);
    // A file at a path relative to the tree ("sys/class/dmi/id/sys_vendor").
    void Write(const std::string& relativePath, const std::string& content) const;

private:
    TempDir dir_;
    platform::SystemRoots roots_;
    std::string mountTable_;
    int nextMountId_ = 20;
};

}  // namespace testsupport
