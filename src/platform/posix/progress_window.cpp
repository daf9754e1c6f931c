#include "platform/progress_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/posix/desktop_session.h"
#include "platform/posix/string_array.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {

namespace {

// zenity reads "# text" lines as the window's text and numbers as the bar's percentage.
std::string TextLine(const std::string& text) {
    return "# " + ReplaceAll(ReplaceAll(text, "\r", " "), "\n", " ") + "\n";
}

}  // namespace

struct ProgressWindow::Native {
    pid_t pid = -1;
    int input = -1;  // zenity's standard input

    void Send(std::string_view line) {
        while (input >= 0 && !line.empty()) {
            ssize_t n = write(input, line.data(), line.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The window is gone (closed by the user or killed): drop further updates.
                close(input);
                input = -1;
                return;
            }
            line.remove_prefix(static_cast<size_t>(n));
        }
    }
};

ProgressWindow::ProgressWindow() = default;

ProgressWindow::~ProgressWindow() {
    Close();
}

bool ProgressWindow::IsOpen() const {
    return native_ != nullptr;
}

bool ProgressWindow::Open(const std::string& title, const std::string& text) {
    if (native_ || !posix::InGraphicalSession())
        return native_ != nullptr;
    const std::string zenity = FindOnPath("zenity");
    if (zenity.empty())
        return false;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    // A write to a window that has gone away must fail, not end the starter.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args = {zenity,           "--progress",    "--no-cancel",
                                     "--no-markup",    "--auto-close",  "--title=" + title,
                                     "--text=" + text, "--percentage=0"};
    std::vector<char*> argv = posix::StringArray(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::vector<std::string> env = posix::DialogEnvironment();
    std::vector<char*> envp = posix::StringArray(env);
    pid_t pid;
    int rc = posix_spawn(&pid, zenity.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeEnds[0]);
    if (rc != 0) {
        close(pipeEnds[1]);
        return false;
    }
    native_ = std::make_unique<Native>();
    native_->pid = pid;
    native_->input = pipeEnds[1];
    return true;
}

void ProgressWindow::Update(int percent, const std::string& text) {
    if (!native_)
        return;
    std::string lines;
    if (!text.empty())
        lines += TextLine(text);
    // 100 would let --auto-close end the window before the work is done; Close() ends it.
    lines += std::to_string(std::clamp(percent, 0, 99)) + "\n";
    native_->Send(lines);
}

void ProgressWindow::Close() {
    if (!native_)
        return;
    if (native_->input >= 0)
        close(native_->input);
    // End of input closes a zenity progress window; a stuck one is ended.
    kill(native_->pid, SIGTERM);
    int status;
    while (waitpid(native_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    native_.reset();
}

}  // namespace platform
