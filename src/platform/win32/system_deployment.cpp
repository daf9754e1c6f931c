#include "platform/deployment.h"

#include <windows.h>

#include "platform/win32/protection.h"
#include "platform/win32/wide.h"

namespace platform {

std::string SystemDeploymentFile() {
    const std::wstring programData = win32::ProgramDataFolder();
    if (programData.empty())
        return "";
    const std::wstring file = programData + L"\\QuendleGameStarter\\deployment.json";
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        return win32::Narrow(file);
    // Users may create folders in %ProgramData%, and the starter runs elevated: only a file
    // that no account but the administrators, the system and the installer service may change
    // or swap steers it, whoever runs the program.
    return win32::OnlyTrustedMayChangeOrSwap(file, win32::TrustedAccounts()) ? win32::Narrow(file)
                                                                             : "";
}

}  // namespace platform
