#include "platform/message_box.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

bool ShowZenity(const std::string& zenity, const std::string& text, const std::string& caption,
                uint32_t style) {
    // Both styles have one OK button; the question style only changes the icon.
    bool question = (style & 0xF0) == kMbIconQuestion;
    std::vector<std::string> args = {zenity, question ? "--info" : "--warning", "--no-markup",
                                     "--title=" + caption, "--text=" + text};
    if (question)
        args.push_back("--icon-name=dialog-question");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, zenity.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

std::string MessageBoxConsoleLine(const std::string& text, const std::string& caption) {
    return caption + ": " + ReplaceAll(ReplaceAll(text, "\r", "\\r"), "\n", "\\n");
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    if (InGraphicalSession()) {
        std::string zenity = FindOnPath("zenity");
        if (!zenity.empty() && ShowZenity(zenity, text, caption, style))
            return kIdOk;
    }
    std::string line = MessageBoxConsoleLine(text, caption) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kIdOk;
}

}  // namespace platform
