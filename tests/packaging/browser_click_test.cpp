// A player's click on a web page's "Play" link, in the real browsers on a virtual screen. The
// page comes from the fixture server on loopback; scripts/install-user has registered the
// handler in a throwaway home; the browser asks before it hands the link over, and the player's
// keys confirm. The installed starter then starts the game from the fixture CDN, and the
// stand-in game records its arguments. A screenshot of each browser's prompt is kept in the
// build folder.
//
// The browsers run as the machine's user. CI runs as root, where Chromium refuses to start
// without --no-sandbox, so it gets that switch there (and only there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "startflow/game_start_fixture.h"
#include "support/loopback.h"
#include "support/process_runner.h"
#include "support/wait.h"

using gamestart::Steps;
using nlohmann::json;
using testsupport::BackgroundProcess;
using testsupport::RunProcess;
using testsupport::Until;
using namespace std::chrono_literals;

namespace {

// Each field percent-encoded, each bar written %7C: what the README tells a web page to write.
// The token is encodeURIComponent("ENC-1_2.3~4+5"): the starter decodes nothing but %7C, so the
// game gets the "+" as its escape.
constexpr const char* kPlayLink =
    "quendlegamestarter://mygame%7Creal%7CGame.exe%7CENC-1_2.3~4%2B5%7Cm01%7Cweb%7Cch1";
// A bar may not stand in a URL's host part, so browsers refuse this one.
constexpr const char* kRawLink = "quendlegamestarter://mygame|real|Game.exe|RAW|m02|web|ch1";
constexpr const char* kTelemetryPath = "/api/v1/prod/json";
constexpr const char* kPageTitle = "Play page";
// The page's colour, which the browsers' prompts dim while they are shown.
constexpr const char* kPageColour = "#3A7D44";
constexpr int kWidth = 1000;
constexpr int kHeight = 700;

const std::vector<gamestart::Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                                    {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

// Two links side by side, each half of the page: the raw one left, the encoded one right.
std::string Page() {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + kPageTitle +
           "</title><style>html,body{margin:0;height:100%;background:" + kPageColour +
           ";font:32px sans-serif}a{position:fixed;top:0;bottom:0;width:50%;display:flex;"
           "align-items:center;justify-content:center;color:#fff}#raw{left:0}#play{right:0}"
           "</style></head><body><a id=\"raw\" href=\"" +
           kRawLink + "\">Play (raw bars)</a><a id=\"play\" href=\"" + kPlayLink +
           "\">Play</a></body></html>";
}

// Switches that keep Chromium from reaching any host but the page's: no first-run pages, no
// background fetches, and every other request sent to a loopback port where nothing listens.
std::vector<std::string> ChromiumArguments(const std::string& profile, int deadPort) {
    std::vector<std::string> arguments;
    if (geteuid() == 0)
        arguments.push_back("--no-sandbox");
    for (const char* fixed :
         {"--disable-gpu", "--no-first-run", "--no-default-browser-check",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--password-store=basic", "--window-position=0,0"}) {
        arguments.push_back(fixed);
    }
    arguments.push_back("--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight));
    arguments.push_back("--proxy-server=http://127.0.0.1:" + std::to_string(deadPort));
    arguments.push_back("--user-data-dir=" + profile);
    return arguments;
}

// The same for Firefox, through the throwaway profile's preferences. The prompt's one-second
// guard against keys typed before it showed is off, so that the keys sent the moment it shows
// are not lost.
std::vector<std::string> FirefoxArguments(const std::string& profile, int deadPort) {
    const std::string port = std::to_string(deadPort);
    const std::pair<const char*, std::string> preferences[] = {
        {"browser.shell.checkDefaultBrowser", "false"},
        {"browser.startup.homepage_override.mstone", "\"ignore\""},
        {"startup.homepage_welcome_url", "\"\""},
        {"startup.homepage_welcome_url.additional", "\"\""},
        {"browser.aboutwelcome.enabled", "false"},
        {"datareporting.policy.dataSubmissionEnabled", "false"},
        {"datareporting.policy.dataSubmissionPolicyBypassNotification", "true"},
        {"toolkit.telemetry.reportingpolicy.firstRun", "false"},
        {"network.captive-portal-service.enabled", "false"},
        {"network.connectivity-service.enabled", "false"},
        {"network.dns.disablePrefetch", "true"},
        {"network.proxy.type", "1"},
        {"network.proxy.http", "\"127.0.0.1\""},
        {"network.proxy.http_port", port},
        {"network.proxy.ssl", "\"127.0.0.1\""},
        {"network.proxy.ssl_port", port},
        {"security.dialog_enable_delay", "0"},
    };
    std::string userJs;
    for (const auto& [name, value] : preferences)
        userJs += "user_pref(\"" + std::string(name) + "\", " + value + ");\n";
    std::filesystem::create_directories(profile);
    testsupport::WriteFile(profile + "/user.js", userJs);
    return {"--no-remote", "--new-instance",       "--profile", profile,
            "--width",     std::to_string(kWidth), "--height",  std::to_string(kHeight)};
}

struct Browser {
    const char* name;
    const char* program;
    std::vector<std::string> (*arguments)(const std::string& profile, int deadPort);
    // The title a refused link leaves in the tab; empty when the page just stays.
    const char* refusedTitle;
    // Tab presses that take the focus from where the prompt puts it to its button that opens
    // the link.
    int tabsToConfirm;
};

const Browser kBrowsers[] = {
    {"Chromium", "/usr/bin/chromium", ChromiumArguments, "about:blank#blocked", 1},
    {"FirefoxESR", "/usr/bin/firefox-esr", FirefoxArguments, "", 3},
};

// Test names and failures name the browser.
void PrintTo(const Browser& browser, std::ostream* out) {
    *out << browser.name;
}

class BrowserClick : public gamestart::GameStartTest,
                     public ::testing::WithParamInterface<Browser> {
protected:
    void SetUp() override {
        xvfb_.emplace("/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                "1280x800x24", "-nolisten", "tcp"});
        display_ = ":" + xvfb_->ReadLine(20s);
        ASSERT_NE(display_, ":");

        // A session of no named desktop and without a session bus, so that the openers take
        // their generic paths and nothing of the machine's user takes part.
        dir_.environment["DISPLAY"] = display_;
        dir_.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus");
        dir_.environment["NO_AT_BRIDGE"] = "1";
        for (const char* unset : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                  "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER"}) {
            dir_.environment[unset] = std::nullopt;
        }
        auto install = RunProcess(std::string(QUENDLE_SOURCE_DIR) + "/scripts/install-user",
                                  {QUENDLE_BUILD_DIR}, StarterOptions());
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

        RegisterInstallPath(InstallFolder());
        InstallProgram("Game.exe");
        PublishConfiguration();
        server_.SetResponse("GET", "/play.html", 200, Page(),
                            {{"Content-Type", "text/html; charset=utf-8"}});
    }

    void StartBrowser() {
        const Browser& browser = GetParam();
        auto arguments = browser.arguments(dir_ / "profile", testsupport::FreeLoopbackPort());
        arguments.push_back("http://127.0.0.1:" + std::to_string(server_.httpPort()) +
                            "/play.html");
        arguments.insert(arguments.begin(),
                         {"-c", "exec \"$0\" \"$@\" >\"$BROWSER_LOG\" 2>&1", browser.program});
        auto options = StarterOptions();
        options.environment["BROWSER_LOG"] = BrowserLogFile();
        browser_.emplace("/bin/sh", arguments, options);
    }

    std::string BrowserLogFile() const { return dir_ / "browser.log"; }
    std::string BrowserLog() const {
        return "\nthe browser's output:\n" + testsupport::ReadFile(BrowserLogFile());
    }

    testsupport::ProcessResult OnScreen(const std::vector<std::string>& argv) const {
        testsupport::ProcessOptions options;
        options.environment["DISPLAY"] = display_;
        options.timeout = 30s;
        return RunProcess("/usr/bin/env", argv, options);
    }

    // The browser's window showing the page; "" while there is none.
    std::string PageWindow() const {
        auto found = OnScreen(
            {"xdotool", "search", "--onlyvisible", "--name", std::string("^") + kPageTitle});
        return found.out.substr(0, found.out.find('\n'));
    }

    std::string Title() const {
        auto name = OnScreen({"xdotool", "getwindowname", window_});
        return name.out.substr(0, name.out.find('\n'));
    }
    bool TitleStartsWith(const std::string& text) const { return Title().rfind(text, 0) == 0; }

    // Whether the page is shown undimmed: the colour near the window's lower right corner, away
    // from the link's address that the browsers show at the lower left.
    bool PageShown() const {
        const std::string at =
            "1x1+" + std::to_string(kWidth - 20) + "+" + std::to_string(kHeight - 20);
        auto pixel = OnScreen({"import", "-window", window_, "-crop", at, "-depth", "8", "txt:-"});
        return pixel.out.find(kPageColour) != std::string::npos;
    }

    void Click(int x) const {
        OnScreen({"xdotool", "mousemove", "--window", window_, std::to_string(x),
                  std::to_string(kHeight / 2), "click", "1"});
    }
    void Key(const std::string& key) const { OnScreen({"xdotool", "key", key}); }

    std::string display_;
    std::string window_;
    std::optional<BackgroundProcess> xvfb_;
    std::optional<BackgroundProcess> browser_;
};

}  // namespace

TEST_P(BrowserClick, ConfirmedPlayLinkStartsTheGameAndRawBarsNeverReachTheStarter) {
    const Browser& browser = GetParam();
    StartBrowser();
    ASSERT_TRUE(Until([&] { return !(window_ = PageWindow()).empty(); }, 90s))
        << "no browser window with the page" << BrowserLog();
    ASSERT_TRUE(Until([&] { return PageShown(); }, 30s)) << BrowserLog();

    // The raw link first. Chromium shows that it refused it; Firefox does nothing at all. Had
    // either handed it over, the starter would have run before the encoded link's run below,
    // with that link's RAW and m02, and the records would show it.
    Click(kWidth / 4);
    if (browser.refusedTitle[0] != '\0') {
        ASSERT_TRUE(Until([&] { return TitleStartsWith(browser.refusedTitle); }, 20s)) << Title();
        Key("alt+Left");
        ASSERT_TRUE(Until([&] { return TitleStartsWith(kPageTitle) && PageShown(); }, 20s))
            << Title();
    }

    // The encoded link: the browser asks first, and the page dims behind its prompt.
    Click(kWidth * 3 / 4);
    ASSERT_TRUE(Until([&] { return !PageShown(); }, 30s)) << "no prompt came up" << BrowserLog();
    const std::string shot =
        std::string(QUENDLE_ARTIFACT_DIR) + "/browser-prompt-" + browser.name + ".png";
    std::filesystem::remove(shot);
    auto taken = OnScreen({"import", "-window", "root", shot});
    EXPECT_EQ(taken.exitCode, 0) << taken.err;

    // The player moves to the button that opens the link and presses Return. A key that comes
    // while the prompt is still settling may be lost; the focus stays on that button, so Return
    // again until the prompt has gone.
    for (int i = 0; i < browser.tabsToConfirm; ++i)
        Key("Tab");
    bool confirmed = false;
    for (int i = 0; i < 10 && !confirmed; ++i) {
        Key("Return");
        confirmed = Until([&] { return PageShown(); }, 2s);
    }
    ASSERT_TRUE(confirmed) << "the prompt stayed" << BrowserLog();

    auto posts = server_.WaitForRequests(kTelemetryPath, 8, 60s);
    ASSERT_FALSE(posts.empty()) << "the starter did not start" << BrowserLog();
    auto programs = StartedPrograms(1);
    posts = server_.RequestsTo(kTelemetryPath);
    std::string sequenceKey;
    EXPECT_EQ(gamestart::StepsOf(posts, sequenceKey), Steps(kAllStepsDone));
    json start = json::parse(posts[0].body, nullptr, false);
    EXPECT_EQ(start["service_code"], "mygame");
    EXPECT_EQ(start["mid"], "m01");
    EXPECT_EQ(start["mode"], "production");
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["argv"],
              json({InstallFolder() + "/Game.exe", "-mode=real", "-key=" + sequenceKey,
                    "-enc=ENC-1_2.3~4%2B5", "-mid=m01", "-ch=ch1", "-ag=web"}));
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserClick, ::testing::ValuesIn(kBrowsers),
                         [](const auto& info) { return std::string(info.param.name); });
