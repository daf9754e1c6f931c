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

#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

bool InGraphicalSession() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && v[0] != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

bool NamesUtf8(const std::string& locale) {
    std::string lower = AsciiLower(locale);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// GTK and Qt read their arguments in the locale's character set; under "C" or another
// non-UTF-8 locale zenity refuses the Korean text outright. The dialog then gets a UTF-8
// character type; the language of its buttons stays the user's.
std::vector<std::string> DialogEnvironment() {
    std::vector<std::string> env;
    std::optional<std::string> lcAll, lcCtype, lang;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto take = [&](const char* name, std::optional<std::string>& slot) {
            size_t n = std::strlen(name);
            if (entry.compare(0, n, name) == 0 && entry.size() > n && entry[n] == '=') {
                slot = entry.substr(n + 1);
                return true;
            }
            return false;
        };
        if (take("LC_ALL", lcAll) || take("LC_CTYPE", lcCtype))
            continue;
        take("LANG", lang);
        env.push_back(entry);
    }
    auto nonEmpty = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    std::string ctype = nonEmpty(lcAll) ? *lcAll : nonEmpty(lcCtype) ? *lcCtype : lang.value_or("");
    if (NamesUtf8(ctype)) {
        if (lcAll)
            env.push_back("LC_ALL=" + *lcAll);
        if (lcCtype)
            env.push_back("LC_CTYPE=" + *lcCtype);
        return env;
    }
    env.push_back("LC_CTYPE=C.UTF-8");
    if (nonEmpty(lcAll))
        env.push_back("LC_MESSAGES=" + *lcAll);
    return env;
}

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
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = DialogEnvironment();
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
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

std::string MessageBoxConsoleLine(const std::string& text, const std::string& caption) {
    return caption + ": " + ReplaceAll(ReplaceAll(text, "\r", "\\r"), "\n", "\\n");
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    if (InGraphicalSession()) {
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
