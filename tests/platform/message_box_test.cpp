/*
 * Tests platform::ShowMessageBox without a real screen by putting shell scripts named zenity and
 * kdialog alone on PATH. Each script writes its arguments and locale variables to files beside
 * itself, so a test can read back how the box was asked for. ShowInSession sets an X display and
 * captures both output streams, so each case checks that nothing reached stdout and what, if
 * anything, reached stderr. The cases cover which dialog kind each style picks, the fallback from
 * zenity to kdialog to one stderr line, the locale handed to the dialog, and a descriptor held
 * without close-on-exec.
 */
#include "platform/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

const std::string kCaption = "Quendle Game Starter";
// Holds bytes outside ASCII, a blank line and the markup characters < and &, so the tests see that
// the text reaches a dialog unchanged with markup off and how newlines are escaped in the console
// line.
const std::string kText = "[\xEC\x98\xA4\xEB\xA5\x98:19] a\n\nb <b>&";

// A dialog program on PATH that records its arguments (NUL-separated) and locale variables,
// chatters on both output streams as GTK does, and ends with `exitStatus` (a shell word: a
// number, or "kill" to die by a signal).
void InstallFakeDialog(const TempDir& dir, const std::string& name, const std::string& exitStatus,
                       const std::string& errorOutput = "Gtk-Message: mapped without parent") {
    const std::string script = dir / name;
    // A status of "kill" makes the script send itself SIGKILL, so the caller sees a death by
    // signal rather than an exit code; any other word goes to exit as it is, e.g. "255" ends the
    // script with status 255.
    std::string end = exitStatus == "kill" ? "kill -9 $$\n" : "exit " + exitStatus + "\n";
    // PATH holds only the fakes, so the tools the script uses are named by their full paths.
    testsupport::WriteFile(
        script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + (dir / name) +
                    ".args\"\n/usr/bin/env | /bin/grep -E '^(LC_ALL|LC_CTYPE|LC_MESSAGES|LANG)=' " +
                    "| /usr/bin/sort > \"" + (dir / name) + ".env\"\necho chatter\necho '" +
                    errorOutput + "' >&2\n" + end);
    // The script must be executable, or it could not be run from PATH.
    chmod(script.c_str(), 0755);
}

// Splits the .args file at each NUL, the byte the fake writes after every argument, so an argument
// holding newlines such as kText stays whole; "a\0b\0" gives {"a", "b"}.
std::vector<std::string> RecordedArguments(const std::string& file) {
    std::vector<std::string> args;
    std::string all = ReadFile(file);
    size_t start = 0;
    for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(all.substr(start, nul - start));
    return args;
}

// Shows one box with only `dir` on PATH and a display named; returns what reached stderr.
std::string ShowInSession(const TempDir& dir, uint32_t style, ScopedEnv& env) {
    // Only the fakes are on PATH, so no real dialog tool can be found; DISPLAY is set and
    // WAYLAND_DISPLAY cleared so that the only session is an X one.
    env.Set("PATH", dir.path());
    env.Set("DISPLAY", ":99");
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Every caller expects the OK id back, whether the dialog was shown, closed, failed or
    // missing.
    EXPECT_EQ(platform::ShowMessageBox(kText, kCaption, style), platform::kIdOk);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "") << "a dialog's output reached the terminal";
    return testing::internal::GetCapturedStderr();
}

}  // namespace

// With neither DISPLAY nor WAYLAND_DISPLAY set, no dialog is started even though zenity is on PATH
// (its .args file never appears). The message goes to stderr as the caption, a colon and the text
// on one line, with each newline written as the two characters \n.
TEST(MessageBoxTest, WithoutGraphicalSessionWritesOneLine) {
    TempDir dir;
    InstallFakeDialog(dir, "zenity", "0");
    ScopedEnv env;
    env.Set("PATH", dir.path());
    env.Set("DISPLAY", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::ShowMessageBox(kText, kCaption, 0x40020), platform::kIdOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quendle Game Starter: [\xEC\x98\xA4\xEB\xA5\x98:19] a\\n\\nb <b>&\n");
    EXPECT_FALSE(FileExists(dir / "zenity.args"));
}

// zenity gets its kind options, then --no-markup, --title= and --text=, while kdialog gets
// --title, the caption, its kind option and the text as separate words; e.g. 0x40030 gives zenity
// --warning and kdialog --sorry, and 0x40020 adds a question icon to zenity's --info.
TEST(MessageBoxTest, DialogKindFollowsTheIcon) {
    using Args = std::vector<std::string>;
    const Args tail = {"--no-markup", "--title=" + kCaption, "--text=" + kText};
    struct Case {
        uint32_t style;
        Args zenityKind;
        const char* kdialogKind;
    } cases[] = {
        {0x40010, {"--error"}, "--error"},
        {0x40030, {"--warning"}, "--sorry"},
        {0x40020, {"--info", "--icon-name=dialog-question"}, "--msgbox"},
        {0x40040, {"--info"}, "--msgbox"},
        {0x00000, {"--info"}, "--msgbox"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        InstallFakeDialog(dir, "zenity", "0");
        ScopedEnv env;
        // An empty stderr shows that the fake's own stderr line was not passed through;
        // ShowInSession has already checked that its stdout line was kept from the terminal too.
        EXPECT_EQ(ShowInSession(dir, c.style, env), "") << c.style;
        Args expected = c.zenityKind;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(RecordedArguments(dir / "zenity.args"), expected) << c.style;

        // This folder holds no zenity, so kdialog is reached as the fallback.
        TempDir kdir;
        InstallFakeDialog(kdir, "kdialog", "0");
        ScopedEnv kenv;
        EXPECT_EQ(ShowInSession(kdir, c.style, kenv), "") << c.style;
        EXPECT_EQ(RecordedArguments(kdir / "kdialog.args"),
                  (Args{"--title", kCaption, c.kdialogKind, kText}))
            << c.style;
    }
}

// zenity falls through to kdialog when it is missing, killed by a signal, exits 255, or exits 1
// with the cannot-open-display warning. An exit of 0, or 1 without that warning, counts as seen
// and stops there. The line goes to stderr only when kdialog fails the same way or neither tool is
// installed.
TEST(MessageBoxTest, FallsBackWhenNobodySawTheBox) {
    // Builds the expected stderr from MessageBoxConsoleLine, the same line the no-session test
    // spells out.
    const std::string line = platform::MessageBoxConsoleLine(kText, kCaption) + "\n";
    const char* noDisplay = "Gtk-WARNING **: cannot open display: :99";
    struct Case {
        const char* name;
        const char* zenity;  // exit status, "" for none installed
        const char* zenityError;
        const char* kdialog;
        bool kdialogRuns;
        bool lineWritten;
    } cases[] = {
        {"zenity shown", "0", "", "0", false, false},
        {"zenity closed by the user", "1", "Gtk-Message: bye", "0", false, false},
        {"zenity refused its arguments", "255", "", "0", true, false},
        {"zenity died", "kill", "", "0", true, false},
        {"zenity has no display", "1", noDisplay, "0", true, false},
        {"no zenity", "", "", "0", true, false},
        {"both without display", "1", noDisplay, "1", true, true},
        {"neither installed", "", "", "", false, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // An empty status leaves that tool uninstalled.
        if (c.zenity[0] != '\0')
            InstallFakeDialog(dir, "zenity", c.zenity, c.zenityError);
        if (c.kdialog[0] != '\0') {
            InstallFakeDialog(dir, "kdialog", c.kdialog,
                              "qt.qpa.xcb: could not connect to display :99");
        }
        ScopedEnv env;
        std::string err = ShowInSession(dir, 0x40020, env);
        EXPECT_EQ(err, c.lineWritten ? line : "") << c.name;
        // kdialog.args exists only if kdialog was started, which shows whether zenity's outcome
        // made the code try it.
        EXPECT_EQ(FileExists(dir / "kdialog.args"), c.kdialogRuns) << c.name;
    }
}

// The dialog always gets a character type naming UTF-8. Inherited variables that already give one
// are left alone (LANG=ko_KR.UTF-8, LC_CTYPE=en_US.utf8, LC_ALL=ko_KR.UTF-8). Otherwise
// LC_CTYPE=C.UTF-8 is added. A non-UTF-8 LC_ALL, which would override every category, is dropped
// and moved to LC_MESSAGES. For example LC_ALL=ko_KR.EUC-KR with LC_CTYPE=C gives LC_CTYPE=C.UTF-8
// and LC_MESSAGES=ko_KR.EUC-KR.
TEST(MessageBoxTest, DialogGetsAUtf8CharacterType) {
    using Env = std::optional<std::string>;
    struct Case {
        Env lcAll, lcCtype, lang;
        const char* seen;  // the dialog's sorted locale variables
    } cases[] = {
        {std::nullopt, std::nullopt, "ko_KR.UTF-8", "LANG=ko_KR.UTF-8\n"},
        {std::nullopt, "en_US.utf8", "C", "LANG=C\nLC_CTYPE=en_US.utf8\n"},
        {"ko_KR.UTF-8", std::nullopt, "C", "LANG=C\nLC_ALL=ko_KR.UTF-8\n"},
        {std::nullopt, std::nullopt, std::nullopt, "LC_CTYPE=C.UTF-8\n"},
        {std::nullopt, std::nullopt, "C", "LANG=C\nLC_CTYPE=C.UTF-8\n"},
        {"C", std::nullopt, "ko_KR.UTF-8", "LANG=ko_KR.UTF-8\nLC_CTYPE=C.UTF-8\nLC_MESSAGES=C\n"},
        {"ko_KR.EUC-KR", "C", std::nullopt, "LC_CTYPE=C.UTF-8\nLC_MESSAGES=ko_KR.EUC-KR\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        InstallFakeDialog(dir, "zenity", "0");
        ScopedEnv env;
        env.Set("LC_ALL", c.lcAll);
        env.Set("LC_CTYPE", c.lcCtype);
        env.Set("LANG", c.lang);
        // LC_MESSAGES is cleared so that the recorded set shows only what the cases set and what
        // the code adds.
        env.Set("LC_MESSAGES", std::nullopt);
        ShowInSession(dir, 0x40020, env);
        EXPECT_EQ(ReadFile(dir / "zenity.env"), c.seen) << c.seen;
    }
}

// A descriptor the starter holds open, such as a kept network connection (libcurl's sockets
// are inherited across exec), never reaches the dialog.
TEST(MessageBoxTest, DialogInheritsNoDescriptor) {
    TempDir dir;
    // F_DUPFD gives the lowest free descriptor at or above 200 and, unlike F_DUPFD_CLOEXEC, leaves
    // close-on-exec off, so only the code under test can keep it from the child.
    const int held = fcntl(STDERR_FILENO, F_DUPFD, 200);  // without close-on-exec
    ASSERT_GE(held, 200);
    const std::string script = dir / "zenity";
    testsupport::WriteFile(script, "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(held) +
                                       " ]; then echo open; else echo closed; fi > \"" +
                                       (dir / "held") + "\"\n");
    chmod(script.c_str(), 0755);
    ScopedEnv env;
    ShowInSession(dir, 0x40010, env);
    // ShowInSession has waited for the dialog, so the held file is written by now; closing here
    // keeps the copy out of later tests.
    close(held);
    EXPECT_EQ(ReadFile(dir / "held"), "closed\n");
}
