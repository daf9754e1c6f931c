#include "platform/fixed_drives.h"

#include <windows.h>
// After windows.h.
#include <shlobj.h>
#include <winioctl.h>

#include "platform/text.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// "C:\" of the Windows folder; "" when it cannot be had.
std::string WindowsDriveRoot() {
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_WINDOWS, FALSE))
        return "";
    const std::string path = win32::Narrow(folder);
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "\\" : "";
}

}  // namespace

std::vector<FixedDrive> ListFixedDriveMounts(const SystemRoots&) {
    const std::string systemRoot = WindowsDriveRoot();
    std::vector<FixedDrive> drives;
    for (char letter = 'c'; letter <= 'z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        const std::wstring wide = win32::Wide(root);
        ULARGE_INTEGER available{}, total{}, free{};
        if (GetDriveTypeW(wide.c_str()) != DRIVE_FIXED ||
            !GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free)) {
            continue;
        }
        FixedDrive drive;
        drive.mountPoint = root;
        drive.source = AsciiUpper(root);
        // The volume, as the storage queries open it: "\\.\C:".
        drive.device = "\\\\.\\" + AsciiUpper(root.substr(0, 2));
        // Letter case as the system writes the Windows folder.
        drive.holdsSystem = drive.source == systemRoot;
        drive.freeBytes = free.QuadPart;
        // No volume query here: it may wake the disk, and only the system's drive needs one.
        drives.push_back(std::move(drive));
    }
    return drives;
}

std::optional<uint32_t> ReadVolumeSerial(const SystemRoots&, const FixedDrive& drive) {
    DWORD serial = 0;
    wchar_t volumeName[MAX_PATH + 1] = {};
    wchar_t fsName[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(win32::Wide(drive.mountPoint).c_str(), volumeName, MAX_PATH + 1,
                               &serial, nullptr, nullptr, fsName, MAX_PATH + 1)) {
        return std::nullopt;
    }
    return serial;
}

bool DriveSupportsDiscard(const SystemRoots&, const FixedDrive& drive) {
    // Opening a volume for reading and writing needs administrator rights.
    win32::UniqueHandle volume =
        win32::Adopt(CreateFileW(win32::Wide(drive.device).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!volume)
        return false;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceTrimProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_TRIM_DESCRIPTOR trim{};
    DWORD returned = 0;
    // The descriptor counts only when it came back whole.
    return DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &trim,
                           sizeof trim, &returned, nullptr) &&
           returned == sizeof trim && trim.TrimEnabled;
}

}  // namespace platform
