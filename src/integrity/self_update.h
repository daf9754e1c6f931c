#pragma once
// The starter's update of itself from the configuration CDN, and the uninstall entry's icon.
#include <string>
#include <vector>

// Replaces the running program with a newer published version and starts it with this run's
// own command line after the program name, unchanged: `arguments`, or where the system hands a
// program one text (Windows), `commandLine`. 1 when this run must stop; 0 when it goes on with
// the running version. Only a build of this starter for this machine, of the published version
// and newer than the running one, signed by the publisher under the deployment's code-signing
// roots, is ever put in place.
int SelfUpdate(const std::string& cdnBase, const std::vector<std::string>& arguments,
               const std::string& commandLine);

// Keeps the uninstall entry's icon pointing at the starter: on Windows the running program's own
// path, elsewhere the fixed path of the store's entry. A value equal but for letter case stays.
void RepairUninstallIcon();

// True when the candidate version is greater than the current one: four "."-separated numbers
// compared in order, once either text has exactly three dots.
bool IsNewerVersion(const std::string& candidate, const std::string& current);
// True when the text holds exactly three "." characters.
bool HasThreeDots(const std::string& text);
// A version text as it is compared: every "," turned into "." and every blank removed.
std::string NormaliseVersion(const std::string& text);

// The names beside the running program that an update passes through.
struct SelfUpdatePaths {
    std::string running;
    std::string
        folder;  // the running program's path without its last component ("/", "C:\\" at the root)
    std::string oldCopy;      // the replaced program, deleted by the next run
    std::string newDownload;  // the new program before it is put in place
};
SelfUpdatePaths SelfUpdatePathsFor(const std::string& runningPath);
