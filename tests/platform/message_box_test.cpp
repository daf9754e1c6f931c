#include "platform/message_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

const std::string kCaption = "Quendle Game Starter";
const std::string kText = "[\xEC\x98\xA4\xEB\xA5\x98:19] a\n\nb <b>&";

// A zenity on PATH that records its arguments, one per line, and exits as a closed dialog does.
std::string InstallRecordingZenity(const TempDir& dir) {
    const std::string script = dir / "zenity";
    testsupport::WriteFile(script,
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n---\\n' \"$a\"; done > \"" +
                               (dir / "args") + "\"\n");
    chmod(script.c_str(), 0755);
    return dir.path();
}

}  // namespace

TEST(MessageBoxTest, WithoutGraphicalSessionWritesOneLine) {
    ScopedEnv env;
    env.Set("DISPLAY", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::ShowMessageBox(kText, kCaption, 0x40020), platform::kIdOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quendle Game Starter: [\xEC\x98\xA4\xEB\xA5\x98:19] a\\n\\nb <b>&\n");
}

TEST(MessageBoxTest, GraphicalSessionShowsAPlainTextDialog) {
    struct Case {
        uint32_t style;
        const char* kind;
    } cases[] = {{0x40030, "--warning"}, {0x40020, "--info"}};
    for (const auto& c : cases) {
        TempDir dir;
        ScopedEnv env;
        env.Set("PATH", InstallRecordingZenity(dir));
        env.Set("DISPLAY", ":99");
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::ShowMessageBox(kText, kCaption, c.style), platform::kIdOk);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::string args = ReadFile(dir / "args");
        EXPECT_NE(args.find(std::string(c.kind) + "\n---\n"), std::string::npos) << args;
        EXPECT_NE(args.find("--no-markup\n---\n"), std::string::npos);
        EXPECT_NE(args.find("--title=" + kCaption + "\n---\n"), std::string::npos);
        EXPECT_NE(args.find("--text=" + kText + "\n---\n"), std::string::npos);
    }
}

TEST(MessageBoxTest, GraphicalSessionWithoutZenityFallsBackToTheLine) {
    TempDir empty;
    ScopedEnv env;
    env.Set("PATH", empty.path());
    env.Set("WAYLAND_DISPLAY", "wayland-0");
    testing::internal::CaptureStderr();
    platform::ShowMessageBox("x", kCaption, 0x40030);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quendle Game Starter: x\n");
}
