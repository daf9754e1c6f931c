#pragma once
// The record of one game start: copies of the launch context, the game's configuration block
// from the CDN and the install folder, with the operations of the start flow.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/folder.h"

class StarterConfig {
public:
    // Launch copies.
    std::string cdnBase;
    std::string mode;
    std::string gameName;
    std::string exeName;
    std::string encStr;
    std::string mid;
    std::string channel;
    std::string agent;
    // The environment block of the game's document.
    std::vector<std::string> checkFiles;
    std::string launcherName;
    std::string setupName;
    std::string domain;
    std::string setupUrl;
    std::string launcherUrl;
    std::string registryRoot;
    std::string registryPath;
    bool checkCodeSign = true;
    std::vector<std::string> codeSignNames;
    std::string installParams;
    std::string execParams;
    // Read from the registry store.
    std::string installPath;
    // The install folder, held open once found: the game's files are named beneath it.
    platform::Folder installFolder;
    // The game program, held open from its download or check to its start.
    platform::OpenedFile gameProgram;

    // Stores the launch copies, loads the configuration and tests the required values. 1 when
    // complete; 0 after the failure was reported and shown.
    int Init(const std::string& cdnBase, const std::string& mode, const std::string& gameName,
             const std::string& exeName, const std::string& encStr, const std::string& mid,
             const std::string& channel, const std::string& agent);

    // Fetches both configuration documents and fills the block's members. 1, or 0 with the
    // error text set; no exception escapes.
    int LoadConfiguration(std::string& errorText);

    // The error code (1-9) of the first empty required value; 0 when all are present.
    int FirstMissingValue() const;

    // Installs, patches and starts the game. 1 when the game program was started.
    int InstallPatchLaunch();
    int AreGameFilesPresent();
    // 0 when every file was downloaded; 0xA0050001 with the error text at the first failure.
    uint32_t FetchGameFiles(std::string& errorText);
    // 1 when a configured name signed the game program (or none is configured); `result`
    // receives the last check's number.
    int IsGameProgramSigned(uint32_t* result = nullptr);

    // The install route: fetches the installer into the temporary folder and starts it.
    int DownloadAndRunInstaller();

    // The template with its placeholders filled from the launch copies and the telemetry key.
    // The filling stops once the text is longer than a command line can be; such a text is
    // returned as far as it got, and starting a program with it fails.
    std::string FillLaunchTemplate(const std::string& templateText) const;

    // Starts the program held open with ExecuteOpenedProgram and the filled template, and
    // reports "LAUNCH" and "DONE", or the failed "LAUNCH" (also when the filling runs out of
    // memory, or the program could not be opened). 1 when it was started.
    int LaunchAndReport(const platform::OpenedFile& program, const std::string& templateText) const;

    // `exeName` joined to the install folder.
    std::string GameProgramPath() const;
};

// Fetches (when missing), tests and starts the loading-window program beside the starter.
void RunLoadingWindow(const std::string& cdnBase, const std::string& argument);
