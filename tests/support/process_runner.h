#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables set (or, with std::nullopt, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::string workingDirectory;
    std::chrono::milliseconds timeout{60000};
};

// Runs a program to its end, capturing its standard output and error.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// A program running in the background, killed with its process group on destruction.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Reads one line of the program's standard output (without the line end); "" at its end.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for the program to end; the exit code, or nullopt on time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int outFd_ = -1;
    std::string buffered_;
};

}  // namespace testsupport
