// The game start: configuration, required values, then the state machine.
#include <exception>

#include "startflow/download_progress.h"
#include "startflow/start_game.h"
#include "startflow/start_messages.h"
#include "startflow/starter_config.h"

int StartGame(const LaunchContext& context) {
    try {
        DownloadProgressScope progress;
        StarterConfig config;
        if (config.Init(context.cdnBase, context.mode, context.command, context.exeName,
                        context.encStr, context.mid, context.channel, context.agent) != 1)
            return 0;
        ReportStep("INIT", kResultSuccess);
        config.InstallPatchLaunch();
        return 1;
    } catch (const std::exception&) {
        // Only running out of memory gets here; the run ends as after a failed step.
        return 0;
    }
}

int StarterConfig::Init(const std::string& cdnBaseValue, const std::string& modeValue,
                        const std::string& gameNameValue, const std::string& exeNameValue,
                        const std::string& encStrValue, const std::string& midValue,
                        const std::string& channelValue, const std::string& agentValue) {
    cdnBase = cdnBaseValue;
    mode = modeValue;
    gameName = gameNameValue;
    exeName = exeNameValue;
    encStr = encStrValue;
    mid = midValue;
    channel = channelValue;
    agent = agentValue;

    // Each report is queued before its message, so it is sent while the box waits for the user.
    std::string errorText;
    if (LoadConfiguration(errorText) != 1) {
        ReportStep("INIT", kResultConfigUnavailable, errorText);
        ShowStartMessage(StartMessage::kConfigUnavailable);
        return 0;
    }
    if (int missing = FirstMissingValue()) {
        ReportStep("INIT", kResultConfigIncomplete,
                   "Invalid config file. (ErrorCode = " + std::to_string(missing) + ")");
        ShowStartMessage(StartMessage::kConfigIncomplete);
        return 0;
    }
    return 1;
}

int StarterConfig::FirstMissingValue() const {
    const std::string* required[] = {&launcherName, &setupName,     &domain,
                                     &setupUrl,     &launcherUrl,   &registryRoot,
                                     &registryPath, &installParams, &execParams};
    for (size_t i = 0; i < std::size(required); ++i) {
        if (required[i]->empty())
            return static_cast<int>(i) + 1;
    }
    return 0;
}
