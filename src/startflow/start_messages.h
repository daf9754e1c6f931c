#pragma once
// What the game start reports to telemetry and shows to the user when it fails.
#include <cstdint>
#include <string>

// The title of the starter's windows.
inline constexpr const char* kMessageCaption = "Quendle Game Starter";

// Telemetry result codes of the game start.
inline constexpr uint32_t kResultSuccess = 0;
inline constexpr uint32_t kResultConfigUnavailable = 0xA0030001;
inline constexpr uint32_t kResultConfigIncomplete = 0xA0030002;
inline constexpr uint32_t kResultInstallerDownload = 0xA0040001;
inline constexpr uint32_t kResultGameFileDownload = 0xA0050001;
inline constexpr uint32_t kResultProgramStart = 0xA0060001;

// Queues one step report on the telemetry client.
void ReportStep(const std::string& step, uint32_t result, const std::string& description = "");

// The user-visible failures, by their error numbers.
enum class StartMessage {
    kConfigUnavailable = 19,
    kConfigIncomplete = 20,
    kInstallFailed = 21,
    kLauncherDownloadFailed = 22
};
// Shows the message box and returns when the user has closed it.
void ShowStartMessage(StartMessage message);

// The description of a refused relative name (one that would leave its folder).
std::string RefusedNameText(const std::string& name);

// Decimal text of a result as the starter prints it ("%d").
std::string ResultText(uint32_t result);
