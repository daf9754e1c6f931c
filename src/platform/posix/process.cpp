/*
 * Starts, finds and ends processes, and reads facts about the running program. Detached starts use
 * posix_spawn for a path, or fork and execveat for an open descriptor. Both put the child in a new
 * session, with default signals, standard streams on /dev/null and no other inherited descriptors.
 * EndProgramsRunningFile scans /proc and kills, through pidfds, this user's processes whose
 * executable is the given file, while the rest read /proc/self, search PATH, sleep and count
 * milliseconds.
 */
#include "platform/process.h"
#include "platform/posix/spawn_detached.h"
#include "platform/posix/string_array.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/command_line.h"
#include "platform/win32_error.h"

extern char** environ;

namespace platform {

namespace {

// posix_spawn file actions and attributes, released on every path.
class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Order matters: descriptor 1 is opened on /dev/null before 2 becomes a copy of it, and only
    // then is everything from 3 up closed.
    void DetachStreamsAndDescriptors() {
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, 1, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }

    // The child starts a new session with no signal blocked and every signal at its default
    // action.
    void NewSessionWithDefaultSignals() {
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Only all-digit names in /proc are processes; entries such as "self" are skipped.
bool IsProcessId(const char* name) {
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// The process, held by a descriptor so that a number reused meanwhile cannot redirect the
// signal, when it is this user's and runs the file `program` names.
int OpenProcessRunning(const struct stat& program, const std::string& pid) {
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, std::stol(pid), 0));
    if (pidfd < 0)
        return -1;
    struct stat owner;
    struct stat running;
    const std::string folder = "/proc/" + pid;
    // The pidfd is taken before these checks, so the process checked is the one the pidfd holds.
    // Ownership compares the /proc folder's uid with the effective uid, and the executable is
    // matched by device and inode.
    if (stat(folder.c_str(), &owner) == 0 && owner.st_uid == geteuid() &&
        stat((folder + "/exe").c_str(), &running) == 0 && running.st_dev == program.st_dev &&
        running.st_ino == program.st_ino) {
        return pidfd;
    }
    close(pidfd);
    return -1;
}

}  // namespace

// stat follows links, so a link path ends programs running its target; only regular files qualify,
// and this process is skipped.
void EndProgramsRunningFile(const std::string& path) {
    struct stat program;
    if (stat(path.c_str(), &program) != 0 || !S_ISREG(program.st_mode))
        return;
    auto closeFolder = [](DIR* folder) { closedir(folder); };
    std::unique_ptr<DIR, decltype(closeFolder)> processes(opendir("/proc"), closeFolder);
    if (!processes)
        return;
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(processes.get())) {
        if (!IsProcessId(entry->d_name) || entry->d_name == self)
            continue;
        const int pidfd = OpenProcessRunning(program, entry->d_name);
        if (pidfd >= 0) {
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            close(pidfd);
        }
    }
}

// With SIGXFSZ ignored, writing past the file size limit fails with EFBIG instead of ending the
// process.
void IgnoreFileSizeSignal() {
    signal(SIGXFSZ, SIG_IGN);
}

std::string ModuleFilePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating zero and fills the whole buffer when it truncates, so a result
    // as long as the buffer is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return "";
    return std::string(buffer, static_cast<size_t>(n));
}

// "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a path without a slash gives "".
std::string ModuleFolder() {
    std::string path = ModuleFilePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramCommandLine() {
    // The kernel's copy of the argument vector, each argument ended by a zero byte.
    constexpr size_t kLimit = 1 << 20;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reading stops once 1 MiB is reached, and may overshoot by up to one buffer.
    while (text.size() < kLimit && (n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    std::vector<std::string> arguments;
    // "a\0b c\0" yields {"a", "b c"}, with min turning a missing last zero into the text's end.
    // The first argument is quoted alone and the rest are joined after a space.
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\0', start), text.size());
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (arguments.empty())
        return "";
    const std::string program = QuoteCommandLineArgument(arguments.front());
    arguments.erase(arguments.begin());
    return arguments.empty() ? program : program + " " + JoinCommandLineArguments(arguments);
}

// Unset and empty variables both give "".
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void DropEnvironmentOverrides() {}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return "";
    std::string_view rest(path);
    // Empty entries, as in "/usr/bin::/bin", are skipped rather than taken as the current folder.
    // The first entry where the name is executable for the real user wins.
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty())
            continue;
        std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// argv[0] is used as the path with no PATH search, and nothing waits for the child.
bool SpawnDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::vector<char*> argv = posix::StringArray(arguments);

    SpawnSettings settings;
    settings.DetachStreamsAndDescriptors();
    settings.NewSessionWithDefaultSignals();
    // glibc reports a failed exec through the result, so ENOENT, EACCES and ENOEXEC arrive here.
    pid_t pid;
    int rc =
        posix_spawn(&pid, argv[0], settings.actions(), settings.attributes(), argv.data(), environ);
    if (rc != 0) {
        SetLastError(Win32ErrorFromErrno(rc));
        return false;
    }
    return true;
}

namespace {

// In the child of fork: only calls that are safe there. Ends the child on failure, after
// writing errno to `report`.
[[noreturn]] void ExecFromDescriptor(int program, bool script, char* const* argv, int report) {
    // Uses only calls that work between fork and exec: a new session, every signal action reset,
    // the mask cleared and the standard streams on /dev/null.
    setsid();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    // Descriptors 3 and up, except the program's and the report's, never reach the program.
    const int low = program < report ? program : report;
    const int high = program < report ? report : program;
    syscall(SYS_close_range, 3u, static_cast<unsigned>(low - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(high + 1), ~0u, 0u);
    // A script's interpreter opens /dev/fd/N, which must outlive the exec.
    if (script)
        fcntl(program, F_SETFD, 0);
    // AT_EMPTY_PATH with "" runs the file the descriptor refers to; the lines after it run only
    // when the exec failed.
    syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
    const int error = errno;
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

bool SpawnDetachedFrom(int program, bool script, const std::vector<std::string>& arguments) {
    if (arguments.empty() || program < 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::vector<char*> argv = posix::StringArray(arguments);
    // The child reports a failed exec here; a successful one closes the pipe unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0)
        ExecFromDescriptor(program, script, argv.data(), report[1]);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        SetLastErrorFromErrno();
        return false;
    }
    int error = 0;
    ssize_t got;
    do {
        // A successful exec closes the close-on-exec write end, so read sees end of file; a full
        // int means the exec failed.
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // The child has ended; collect it rather than leave it a zombie.
        waitpid(pid, nullptr, 0);
        SetLastError(Win32ErrorFromErrno(error));
        return false;
    }
    return true;
}

void Sleep(uint32_t milliseconds) {
    // 1500 ms becomes {1, 500000000}. nanosleep writes the remaining time back into ts, so an
    // interrupted sleep resumes with only what is left.
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint32_t GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Truncated to 32 bits, the count wraps about every 49.7 days, and its starting point is
    // unspecified, so only differences mean anything.
    return static_cast<uint32_t>(ms);
}

}  // namespace platform
