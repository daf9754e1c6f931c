#pragma once
// The application object: start-up, the launch context every command reads, and the end of run.
#include <string>
#include <vector>

#include "base/launch_context.h"
#include "platform/instance_lock.h"

// The launch context is filled once by start-up and only read afterwards.
class CQuendleGameStarterApp : public LaunchContext {
public:
    platform::InstanceLock instanceMutex;

    // The whole run. `arguments` are those after the program's name; `commandLine` is the
    // command-line text after the name, as the system handed it over. A newer starter gets
    // them as they came.
    bool InitInstance(const std::vector<std::string>& arguments, const std::string& commandLine);
    void EndRun();

    int ParseLaunchUrl(std::string commandLine);
    // The configuration base for a launch mode: live for "real"/"live", test otherwise.
    void ChooseConfigurationBase();

    // Commands and the self-update, each built by its own subsystem; these only call down.
    int SelfUpdate(const std::vector<std::string>& arguments, const std::string& commandLine);
    int StartGame();
    int PcRegistration(int registerPc);
    int PcRegistrationV2(int registerPc);
    int SendPcSpec(std::string encStr);

private:
    // Runs the command; false when it refused its input outright.
    bool Dispatch();
};

// The tokenizer of the launch URL: skips leading separators, returns the next field and moves
// `position` past its separator; -1 once nothing is left.
std::string NextToken(const std::string& text, const std::string& separators, int& position);

// The command-line text after the program's name for a program started with `arguments`
// (those after its name): the launch URL goes on exactly as it came in one argument, since
// quoting it again would turn a quote inside it into a backslash.
std::string CommandLineText(const std::vector<std::string>& arguments);

// The single-instance lock's name.
inline constexpr const char* kInstanceMutexName = "__ZP_STARTER__";
