// Game starts that end early: configuration failures and names that would leave their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "startflow/game_start_fixture.h"
#include "support/loopback.h"

using gamestart::MessageText;
using gamestart::Step;
using gamestart::Steps;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|Game.exe|ENC|m01|web|ch1";

// Declared ahead because StartFailure's WithParamInterface names FailureCase before its
// definition.
struct FailureCase;

// The using-declarations make protected fixture members public, so that the free functions and
// lambdas in kCases can arrange the fixture.
class StartFailure : public gamestart::GameStartTest,
                     public ::testing::WithParamInterface<FailureCase> {
public:
    // The cases arrange the fixture from outside it.
    using gamestart::GameStartTest::block_;
    using gamestart::GameStartTest::deployment_;
    using gamestart::GameStartTest::dir_;
    using gamestart::GameStartTest::InstallFolder;
    using gamestart::GameStartTest::InstallProgram;
    using gamestart::GameStartTest::RegisterInstallPath;
    using gamestart::GameStartTest::SaveDeployment;
    using gamestart::GameStartTest::serviceGames_;
};

// `arrange` prepares the fixture before the run. `steps` are the steps the run must report, and
// `message` is the MessageText number that must be the only message shown.
struct FailureCase {
    const char* name;
    std::function<void(StartFailure&)> arrange;
    std::string url;
    std::vector<Step> steps;
    int message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// Registering the folder and installing Game.exe lets the run get past INSTALL to PATCH, where the
// names are checked.
void Installed(StartFailure& t) {
    t.RegisterInstallPath(t.InstallFolder());
    t.InstallProgram("Game.exe");
}

// Each case below appends the refused name and ")" to this prefix.
const std::string kRefused = "Refused file name outside its folder. (Name = ";

// An installed game whose folder holds a link to the user's documents, as Wine prefixes do.
void InstalledWithALinkOut(StartFailure& t) {
    Installed(t);
    std::filesystem::create_directories(t.dir_ / "documents");
    // The link sits inside the install folder and points at dir_/documents, outside it.
    std::filesystem::create_directory_symlink(t.dir_ / "documents",
                                              t.InstallFolder() + "/userdocs");
}

// INIT failures show message 19 or 20, the INSTALL refusal shows 21, and PATCH refusals show 22.
const FailureCase kCases[] = {
    {"UnreachableCdn",
     [](StartFailure& t) {
         const std::string port = std::to_string(testsupport::FreeLoopbackPort());
         t.deployment_.cdnHost = "cdn-down.quendle.test";
         // Ports 443 and 80 of the CDN host are both sent to the same loopback port, so the
         // configuration download fails whichever port it uses.
         t.deployment_.connectTo.push_back("cdn-down.quendle.test:443:127.0.0.1:" + port);
         t.deployment_.connectTo.push_back("cdn-down.quendle.test:80:127.0.0.1:" + port);
         t.SaveDeployment();
     },
     kUrl,
     {{"INIT", "A0030001", "Failed to gamestarter.json file download. (ErrorCode = 12029)"}},
     19},
    {"GameNotListed",
     [](StartFailure& t) { t.serviceGames_ = {"othergame"}; },
     kUrl,
     {{"INIT", "A0030001", "Failed to gamestarter.json file parsing. (ErrorCode = 2)"}},
     19},
    {"WrongJsonType",
     [](StartFailure& t) { t.block_["LauncherName"] = 5; },
     kUrl,
     {{"INIT", "A0030001",
       "Failed to get config file. (\"LauncherName\" of mygame.gamestarter.json must be a "
       "string, but is number)"}},
     19},
    {"NoBlockForTheMode",
     [](StartFailure&) {},
     "quendlegamestarter://mygame|Real|Game.exe|ENC|m01|web|ch1",
     {{"INIT", "A0030002", "Invalid config file. (ErrorCode = 1)"}},
     20},
    {"RequiredValueMissing",
     [](StartFailure& t) { t.block_.erase("SetupName"); },
     kUrl,
     {{"INIT", "A0030002", "Invalid config file. (ErrorCode = 2)"}},
     20},
    {"ExeNameLeavingTheInstallFolder",
     Installed,
     "quendlegamestarter://mygame|real|..\\Game.exe|ENC|m01|web|ch1",
     {{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", kRefused + "..\\Game.exe)"}},
     22},
    {"CheckFileWithADriveLetter",
     [](StartFailure& t) {
         Installed(t);
         t.block_["CheckFiles"] = {"a.pak", "C:\\evil.dll"};
     },
     kUrl,
     {{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", kRefused + "C:\\evil.dll)"}},
     22},
    // A leading separator stays inside the folder, but not with ".." after it.
    {"CheckFileClimbingFromALeadingSeparator",
     [](StartFailure& t) {
         Installed(t);
         // A leading separator on its own would stay inside the folder; the ".." after it climbs
         // out.
         t.block_["CheckFiles"] = {"\\..\\evil.conf"};
     },
     kUrl,
     {{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", kRefused + "\\..\\evil.conf)"}},
     22},
    // A name that stays inside as text but passes through a link inside the folder.
    {"ExeNameThroughALinkInTheInstallFolder",
     InstalledWithALinkOut,
     "quendlegamestarter://mygame|real|userdocs\\Game.exe|ENC|m01|web|ch1",
     {{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", kRefused + "userdocs\\Game.exe)"}},
     22},
    {"CheckFileThroughALinkInTheInstallFolder",
     [](StartFailure& t) {
         InstalledWithALinkOut(t);
         t.block_["CheckFiles"] = {"a.pak", "userdocs\\a.pak"};
     },
     kUrl,
     {{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", kRefused + "userdocs\\a.pak)"}},
     22},
    {"SetupNameLeavingTheTemporaryFolder",
     [](StartFailure& t) { t.block_["SetupName"] = "..\\..\\Setup.exe"; },
     kUrl,
     {{"INIT"}, {"INSTALL", "A0040001", kRefused + "..\\..\\Setup.exe)"}},
     21},
};

}  // namespace

// Every case must exit with 0, report its steps, show exactly one message, fetch nothing and start
// no program.
TEST_P(StartFailure, IsReportedThenShownAndTouchesNoFile) {
    const FailureCase& c = GetParam();
    // arrange runs after the fixture's own setup and before Run, so it can change the block, the
    // deployment or the folder.
    c.arrange(*this);

    auto run = Run(c.url);

    EXPECT_EQ(run.process.exitCode, 0);
    EXPECT_EQ(run.steps, Steps(c.steps));
    EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(c.message)});
    EXPECT_TRUE(run.fetched.empty());
    EXPECT_TRUE(StartedPrograms(0).empty());
}

// Each case's name becomes its test name, so names must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, StartFailure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
