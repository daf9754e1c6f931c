#include "platform/deployment.h"

#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Users may create folders in %ProgramData%, and the starter runs elevated: only a folder and
// file that an administrator, the system or the installer service owns may steer it.
bool OwnedByAdministrators(const std::string& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win32::Wide(path);
    if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                   IsWellKnownSid(owner, WinLocalSystemSid);
    if (!trusted) {
        // TrustedInstaller has no well-known number of its own.
        wchar_t name[256];
        wchar_t domain[256];
        DWORD nameSize = 256;
        DWORD domainSize = 256;
        SID_NAME_USE use;
        trusted = LookupAccountSidW(nullptr, owner, name, &nameSize, domain, &domainSize, &use) &&
                  lstrcmpiW(name, L"TrustedInstaller") == 0;
    }
    LocalFree(descriptor);
    return trusted;
}

}  // namespace

std::string SystemDeploymentFile() {
    const std::string programData = EnvironmentValue("ProgramData");
    if (programData.empty())
        return "";
    const std::string folder = programData + "\\QuendleGameStarter";
    const std::string file = folder + "\\deployment.json";
    if (GetFileAttributesW(win32::Wide(file).c_str()) == INVALID_FILE_ATTRIBUTES)
        return file;
    return OwnedByAdministrators(folder) && OwnedByAdministrators(file) ? file : "";
}

}  // namespace platform
