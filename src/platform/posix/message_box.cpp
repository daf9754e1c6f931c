#include "platform/message_box.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/posix/desktop_session.h"
#include "platform/posix/dialog_arguments.h"
#include "platform/posix/string_array.h"
#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

struct DialogRun {
    bool started = false;
    int exitCode = -1;  // -1 when ended by a signal
    std::string errorOutput;
};

// Runs a dialog program and waits for it. Its standard output goes nowhere and its standard
// error is kept (GTK chatters there), so nothing reaches the starter's terminal.
DialogRun RunDialog(const std::string& program, const std::vector<std::string>& arguments) {
    constexpr size_t kErrorOutputLimit = 64 * 1024;
    DialogRun run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = posix::StringArray(args);
    const std::vector<std::string> env = posix::DialogEnvironment();
    std::vector<char*> envp = posix::StringArray(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // Nothing else of the starter's, such as a kept connection, goes to the dialog.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t room = kErrorOutputLimit - run.errorOutput.size();
        run.errorOutput.append(buffer, std::min(static_cast<size_t>(n), room));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.started = true;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// 0 is OK, 1 a box closed by Escape or the window manager. Anything else (a refused option,
// 127 from a failed exec, a signal) means nobody saw the text; so does 1 when the display named
// in the environment cannot be opened.
bool DialogWasShown(const DialogRun& run) {
    if (!run.started)
        return false;
    if (run.exitCode == 0)
        return true;
    return run.exitCode == 1 && run.errorOutput.find("cannot open display") == std::string::npos &&
           run.errorOutput.find("could not connect to display") == std::string::npos;
}

}  // namespace

std::vector<std::string> ZenityArguments(const std::string& text, const std::string& caption,
                                         uint32_t style) {
    // zenity's question dialog has two buttons; a question box with one OK button is an
    // information dialog wearing the question icon.
    std::vector<std::string> args;
    switch (style & kMbIconMask) {
        case kMbIconError:
            args = {"--error"};
            break;
        case kMbIconExclamation:
            args = {"--warning"};
            break;
        case kMbIconQuestion:
            args = {"--info", "--icon-name=dialog-question"};
            break;
        default:
            args = {"--info"};
            break;
    }
    args.push_back("--no-markup");
    args.push_back("--title=" + caption);
    args.push_back("--text=" + text);
    return args;
}

std::vector<std::string> KdialogArguments(const std::string& text, const std::string& caption,
                                          uint32_t style) {
    const char* kind = "--msgbox";
    switch (style & kMbIconMask) {
        case kMbIconError:
            kind = "--error";
            break;
        case kMbIconExclamation:
            kind = "--sorry";
            break;
        default:
            break;
    }
    return {"--title", caption, kind, text};
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    if (posix::InGraphicalSession()) {
        std::string zenity = FindOnPath("zenity");
        if (!zenity.empty() &&
            DialogWasShown(RunDialog(zenity, ZenityArguments(text, caption, style))))
            return kIdOk;
        std::string kdialog = FindOnPath("kdialog");
        if (!kdialog.empty() &&
            DialogWasShown(RunDialog(kdialog, KdialogArguments(text, caption, style))))
            return kIdOk;
    }
    std::string line = MessageBoxConsoleLine(text, caption) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kIdOk;
}

}  // namespace platform
