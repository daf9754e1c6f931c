#include "integrity/self_update.h"

#include "app/app.h"

// The self-update is not built yet: the run always goes on with the running version.
int CQuendleGameStarterApp::SelfUpdate(const std::string& /*commandLine*/) {
    return 0;
}

void RepairUninstallIcon() {}
