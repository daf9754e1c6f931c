/*
 * Starts programs with posix_spawn and collects what they print. Spawn builds argv and a merged
 * environment, gives the child /dev/null as standard input, the caller's descriptors as standard
 * output and error, and a process group of its own, so a kill on the negative pid reaches anything
 * it started too. RunProcess reads both pipes with poll until both close or the deadline passes,
 * then reaps the child. BackgroundProcess keeps one output pipe open for ReadLine and Wait, and
 * its destructor kills and reaps whatever is still running.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Copies the current environment into a sorted map, then applies each override: a value replaces
// or adds the variable, and nullopt erases it. Entries without '=' are dropped. Example: PATH=/bin
// with overrides {HOME: "/x", DISPLAY: nullopt} gives HOME=/x and PATH=/bin, in name order, with
// DISPLAY gone.
std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers point into `strings`, so that vector must outlive the returned array and must not
// grow in the meantime; the trailing nullptr ends the argv or envp list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Spawns `program` in a process group of its own with stdout/stderr on the given descriptors.
int Spawn(const std::string& program, const std::vector<std::string>& arguments,
          const ProcessOptions& options, int outFd, int errFd) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = BuildEnvironment(options);
    auto argvPtrs = Pointers(argv);
    auto envpPtrs = Pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a read from it gets end-of-file at once rather than the
    // test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group id 0 puts the child in a new group whose id equals its pid, which is what kill(-pid,
    // ...) relies on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argvPtrs.data(), envpPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

// Only a normal exit yields an exit code; death by a signal gives -1, the same value a time-out
// reports.
int DecodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these descriptors out of the child except for the copies dup2 puts on 1 and
    // 2, so each pipe reaches end-of-file once those copies are closed.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = Spawn(program, arguments, options, outPipe[1], errPipe[1]);
    // The parent must drop its write ends, or read would never return 0 and the loop would run
    // until the time-out.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    const auto deadline = Clock::now() + options.timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // The remaining time is recomputed on each pass, so the whole wait stays within
        // options.timeout however often poll wakes.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            // The negative pid signals the whole process group, so children of the program die too
            // and release the pipes.
            kill(-pid, SIGKILL);
            break;
        }
        // EINTR just restarts the loop; any other poll error ends the reading with what was
        // collected so far.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP alone also leads to a read, which then returns 0 and closes that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // A descriptor of -1 is ignored by poll, so the loop goes on with the other pipe
                // until open reaches 0.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
    int status = 0;
    // waitpid is retried only on EINTR; it also reaps a child killed above, so no zombie is left.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timed-out run reports -1 whatever status the killed child left.
    result.exitCode = result.timedOut ? -1 : DecodeStatus(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const ProcessOptions& options) {
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Standard error stays on the test's own descriptor 2; only standard output is piped.
    pid_ = Spawn(program, arguments, options, outPipe[1], 2);
    close(outPipe[1]);
    outFd_ = outPipe[0];
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        // pid_ is -1 once Wait has reaped the child, so only a still-running program is killed and
        // waited for here.
        kill(-pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (outFd_ >= 0)
        close(outFd_);
}

std::string BackgroundProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Data read past a newline stays in buffered_, so one read that brings several lines
        // serves several calls.
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("no line from background process");
        pollfd fd = {outFd_, POLLIN, 0};
        // A poll time-out or error just goes round again; the deadline check above ends the wait.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        // At end of output the unfinished last line is returned, or "" when nothing is left, and
        // buffered_ is emptied.
        if (n <= 0)
            return std::exchange(buffered_, "");
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<int> BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int status;
        // WNOHANG polled every 10 ms, because waitpid has no time-out of its own.
        pid_t rc = waitpid(pid_, &status, WNOHANG);
        if (rc == pid_) {
            pid_ = -1;
            return DecodeStatus(status);
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        usleep(10000);
    }
}

}  // namespace testsupport
