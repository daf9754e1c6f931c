#pragma once
// The starter's update of itself from the configuration CDN, and the uninstall entry's icon.
#include <string>

// Replaces the running program with a newer published version and starts it with
// `commandLine`. 1 when this run must stop; 0 when it goes on with the running version.
int SelfUpdate(const std::string& cdnBase, const std::string& commandLine);

// Keeps the uninstall entry's icon pointing at the starter's fixed path.
void RepairUninstallIcon();
