#pragma once
// Keeps the uninstall entry's icon pointing at the starter's fixed path.
void RepairUninstallIcon();
