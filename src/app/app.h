#pragma once
// The application object: start-up, the launch context every command reads, and the end of run.
#include <string>
#include <vector>

#include "platform/instance_lock.h"

class CQuendleGameStarterApp {
public:
    // Launch context, filled once by start-up and only read afterwards.
    int testMode = 0;
    platform::InstanceLock instanceMutex;
    std::string cdnBase;
    std::string command;
    std::string encStr;
    std::string mid;
    std::string mode;
    std::string exeName;
    std::string channel;
    std::string agent;
    int isGameStart = 0;

    // The whole run. `arguments` are the program's arguments after its name.
    bool InitInstance(const std::vector<std::string>& arguments);
    void EndRun();

    int ParseLaunchUrl(std::string commandLine);
    // The configuration base for a launch mode: live for "real"/"live", test otherwise.
    void ChooseConfigurationBase();

    // Commands and the self-update, each built by its own subsystem.
    int SelfUpdate(const std::string& commandLine);
    int StartGame();
    int PcRegistration(int registerPc);
    int PcRegistrationV2(int registerPc);
    int SendPcSpec(std::string encStr);

private:
    void Dispatch();
};

// The tokenizer of the launch URL: skips leading separators, returns the next field and moves
// `position` past its separator; -1 once nothing is left.
std::string NextToken(const std::string& text, const std::string& separators, int& position);

// The single-instance lock's name.
inline constexpr const char* kInstanceMutexName = "__ZP_STARTER__";
