#pragma once
// The launch context: what start-up takes from the launch URL and the launch mode. Filled once,
// then only read by the commands.
#include <string>

struct LaunchContext {
    int testMode = 0;
    std::string cdnBase;
    std::string command;
    std::string encStr;
    std::string mid;
    std::string mode;
    std::string exeName;
    std::string channel;
    std::string agent;
    int isGameStart = 0;
};
