#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "packaging/packaging_support.h"
#include "support/fixture_server.h"

using nlohmann::json;
using packaging::Command;
using packaging::ThrowawayHome;
using testsupport::FileExists;
using testsupport::TempDir;

namespace {

const std::string kBuild = QUENDLE_BUILD_DIR;
const std::string kInstallUser = std::string(QUENDLE_SOURCE_DIR) + "/scripts/install-user";
const std::string kScheme = "x-scheme-handler/quendlegamestarter";
const std::string kUrl = "quendlegamestarter://mygame|real|Game.exe|TOKEN|m01|web|ch1";

bool Executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

TEST(InstallTest, PrefixGetsTheDesktopLayoutAndNothingElse) {
    TempDir prefix;
    auto install = Command({"cmake", "--install", kBuild, "--prefix", prefix.path()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    // The system deployment file, copyright and changelog belong to the package only.
    EXPECT_EQ(packaging::FilesBelow(prefix.path()),
              (std::vector<std::string>{
                  "bin/quendlegamestarter",
                  "share/applications/quendlegamestarter.desktop",
                  "share/doc/quendlegamestarter/deployment.example.json",
                  "share/icons/hicolor/scalable/apps/quendlegamestarter.svg",
                  "share/man/man1/quendlegamestarter.1.gz",
              }));
    EXPECT_TRUE(Executable(prefix / "bin/quendlegamestarter"));

    auto validate = Command(
        {"desktop-file-validate", prefix / "share/applications/quendlegamestarter.desktop"});
    EXPECT_EQ(validate.exitCode, 0);
    EXPECT_EQ(validate.out + validate.err, "");

    // The installed program is the real one: it answers a run without a launch URL as the
    // built one does.
    auto run = Command({prefix / "bin/quendlegamestarter"},
                       {{"XDG_RUNTIME_DIR", prefix.path()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1);
}

// install-user followed by --uninstall leaves the home exactly as it found it, whatever the
// user had set up before.
TEST(InstallUserTest, UninstallRemovesExactlyWhatInstallAdded) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> before;  // files in the home before the install
        const char* previousHandler;                // what xdg-mime names while installed: ours
    } cases[] = {
        {"empty home", {}, ""},
        {"other handler and other defaults",
         {{".config/mimeapps.list",
           "[Default Applications]\ntext/html=browser.desktop\n" + kScheme +
               "=other.desktop\n\n[Added Associations]\ntext/plain=editor.desktop;\n"},
          {".local/share/applications/other.desktop",
           "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"},
          {".local/share/applications/browser.desktop",
           "[Desktop Entry]\nType=Application\nName=Browser\nExec=true %u\n"},
          {".local/bin/somethingelse", "#!/bin/sh\n"}},
         "other.desktop"},
    };
    for (const auto& c : cases) {
        ThrowawayHome home;
        for (const auto& [path, content] : c.before) {
            std::filesystem::create_directories(
                std::filesystem::path(home.dir / path).parent_path());
            testsupport::WriteFile(home.dir / path, content);
        }
        auto before = packaging::Snapshot(home.home());

        auto install = Command({kInstallUser, kBuild}, home.environment);
        ASSERT_EQ(install.exitCode, 0) << c.name << install.out << install.err;
        EXPECT_TRUE(Executable(home.dir / ".local/bin/quendlegamestarter")) << c.name;
        std::string desktop = testsupport::ReadFile(
            home.dir / ".local/share/applications/quendlegamestarter.desktop");
        EXPECT_NE(desktop.find("Exec=" + (home.dir / ".local/bin/quendlegamestarter") + " %u\n"),
                  std::string::npos)
            << desktop;
        auto query = Command({"xdg-mime", "query", "default", kScheme}, home.environment);
        EXPECT_EQ(query.out, "quendlegamestarter.desktop\n") << c.name << query.err;
        auto again = Command({kInstallUser, kBuild}, home.environment);
        EXPECT_NE(again.exitCode, 0) << c.name << ": a second install must not pile up";

        auto uninstall = Command({kInstallUser, "--uninstall"}, home.environment);
        ASSERT_EQ(uninstall.exitCode, 0) << c.name << uninstall.out << uninstall.err;
        EXPECT_EQ(packaging::Snapshot(home.home()), before) << c.name;
        auto after = Command({"xdg-mime", "query", "default", kScheme}, home.environment);
        EXPECT_EQ(after.out, std::string(c.previousHandler) + (c.previousHandler[0] ? "\n" : ""))
            << c.name;
    }
}

// A click on a game's link: the desktop's openers start the installed program with the launch
// URL, and the program's first telemetry record carries the URL's fields. The program's path is
// in the desktop file: a home with characters that the file's Exec key reserves must not break
// it into other words or another program.
TEST(ClickPathTest, OpenersStartTheInstalledProgramWithTheUrl) {
    const std::string oddHome = "my games & $HOME \"quoted\" 'it's' \\ x";
    struct Case {
        const char* name;
        std::vector<std::string> open;
        std::string home;
        const char* desktop = nullptr;  // the desktop environment xdg-open is told of
    } cases[] = {
        {"xdg-open", {"xdg-open", kUrl}, ""},
        {"gio open (GTK browsers)", {"gio", "open", kUrl}, ""},
        {"gio open, odd home", {"gio", "open", kUrl}, oddHome},
        // Without a known desktop, xdg-utils 1.1.3 reads the Exec key's first word without
        // quotes; a GNOME session hands the link to gio.
        {"xdg-open in a GNOME session, odd home", {"xdg-open", kUrl}, oddHome, "GNOME"},
    };
    for (const auto& c : cases) {
        ThrowawayHome home(c.home);
        std::filesystem::create_directories(home.home());
        auto install = Command({kInstallUser, kBuild}, home.environment);
        ASSERT_EQ(install.exitCode, 0) << c.name << install.out << install.err;
        const std::string desktopFile =
            home.home() + "/.local/share/applications/quendlegamestarter.desktop";
        auto validate = Command({"desktop-file-validate", desktopFile});
        EXPECT_EQ(validate.out + validate.err, "") << c.name;

        testsupport::FixtureServer server;
        testsupport::FixtureServer::WriteDeployment(home.dir / "deployment.json", server.Routed());
        auto environment = home.environment;
        environment["QUENDLE_STARTER_DEPLOYMENT"] = home.dir / "deployment.json";
        if (c.desktop)
            environment["XDG_CURRENT_DESKTOP"] = c.desktop;
        // The openers want a display; none answers there, so the program's messages go to
        // its standard error.
        environment["DISPLAY"] = ":739";
        auto opened = Command(c.open, environment);
        EXPECT_EQ(opened.exitCode, 0) << c.name << opened.out << opened.err;

        // The configuration is missing on this CDN: START, SELFUPDATE and INIT arrive.
        auto posts = server.WaitForRequests("/api/v1/prod/json", 3, std::chrono::seconds(30));
        ASSERT_GE(posts.size(), 1u) << c.name << ": the installed program did not start";
        json start = json::parse(posts[0].body, nullptr, false);
        EXPECT_EQ(start["data"]["action_code"], "START") << c.name;
        EXPECT_EQ(start["mid"], "m01") << c.name;
        EXPECT_EQ(start["service_code"], "mygame") << c.name;
        EXPECT_EQ(start["mode"], "production") << c.name;
        EXPECT_EQ(posts.size(), 3u) << c.name;
    }
}
