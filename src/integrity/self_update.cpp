#include "integrity/self_update.h"

// The self-update is not built yet: the run always goes on with the running version.
int SelfUpdate(const std::string& /*cdnBase*/, const std::string& /*commandLine*/) {
    return 0;
}

void RepairUninstallIcon() {}
