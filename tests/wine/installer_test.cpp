// The Windows installer built by scripts/package-windows, run under Wine the way a player runs
// it: a silent install into a fresh prefix, a click on a "Play" link that reaches the installed
// starter, the installed starter's update of itself, upgrades (from the per-user folder of older
// installers too), repairs, refusals and the uninstall.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "support/code_signing.h"
#include "support/file_lock.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/starter_update.h"
#include "support/temp_dir.h"
#include "support/version_text.h"
#include "support/wine_prefix.h"

using testsupport::kPublisherSubject;
using testsupport::kStarterProgramPath;
using testsupport::kStarterVersionPath;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RegistrySection;
using testsupport::WinePrefix;
using testsupport::WriteFile;

constexpr const char* kUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendle게임 스타터_is1";
constexpr const char* kSchemeKey = "HKLM\\Software\\Classes\\quendlegamestarter";
// Where the installer puts the starter: the 64-bit program files folder, for all users.
constexpr const char* kInstallFolder = "C:\\Program Files\\QuendleGames";
// The icon older starters wrote into the entry: a place under the default profile.
constexpr const char* kDefaultProfileIcon =
    "C:\\Users\\Default\\AppData\\Roaming\\QuendleGames\\QuendleGameStarter.exe";
constexpr const char* kTelemetryPath = "/api/v1/prod/json";
constexpr const char* kClick = "quendlegamestarter://mygame|real|Game.exe|TOKEN|m01|web|ch1";

ProcessResult Require(ProcessResult result, const std::string& what) {
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.out + result.err);
    return result;
}

// A value of a program's version resource as exiftool, a reader independent of the project,
// reads it.
std::string VersionValue(const std::string& program, const std::string& tag) {
    return platform::Trim(
        Require(testsupport::RunProcess("/usr/bin/exiftool", {"-s3", "-" + tag, program}),
                "exiftool")
            .out);
}

// The version text with one digit moved by `step` (+1 or -1): the rightmost digit that can
// move, so that the text keeps its length.
std::string NeighbourVersion(std::string version, int step) {
    for (size_t i = version.size(); i-- > 0;) {
        const char c = version[i];
        if (c >= '0' && c <= '9' && c + step >= '0' && c + step <= '9') {
            version[i] = static_cast<char>(c + step);
            return version;
        }
    }
    throw std::runtime_error("no digit of " + version + " can move");
}

// An installer built by scripts/package-windows, signed by a test publisher under a test root.
struct BuiltInstaller {
    std::string installer;
    std::string program;  // the signed program it installs
    std::string root;     // PEM of the test root, also the installed code-signing anchors
    testsupport::SigningKey signer;
};

struct InstallerRecipe {
    std::string name;
    std::string version;     // "" for the project's
    std::string program;     // "" for the build's
    std::string deployment;  // "" for the default one
};

BuiltInstaller BuildInstaller(const std::string& folder, const InstallerRecipe& recipe) {
    fs::create_directories(folder);
    testsupport::TestCa ca(folder + "/ca", "Quendle Test Root");
    BuiltInstaller built;
    built.signer = ca.Issue(kPublisherSubject);
    built.root = ca.certificate();
    std::vector<std::string> arguments = {QUENDLE_SOURCE_DIR "/scripts/package-windows",
                                          "--cert",
                                          built.signer.certificate,
                                          "--key",
                                          built.signer.key,
                                          "--code-signing-roots",
                                          built.root};
    auto option = [&arguments](const std::string& name, const std::string& value) {
        if (!value.empty())
            arguments.insert(arguments.end(), {name, value});
    };
    option("--version", recipe.version);
    option("--program", recipe.program);
    option("--deployment", recipe.deployment);
    arguments.insert(arguments.end(), {QUENDLE_WINDOWS_BUILD_DIR, folder + "/out"});
    testsupport::ProcessOptions options;
    options.timeout = std::chrono::minutes(5);
    const ProcessResult result =
        Require(testsupport::RunProcess("/bin/bash", arguments, options), "package-windows");
    const std::string out = platform::Trim(result.out);
    built.installer = out.substr(out.rfind('\n') + 1);  // the last line names it
    built.program = folder + "/out/QuendleGameStarter.exe";
    return built;
}

// The installer of a recipe, built once per test run in the run's shared folder (the tests
// in other processes wait for it), else in `fallbackFolder`.
BuiltInstaller SharedInstaller(const InstallerRecipe& recipe, const std::string& fallbackFolder) {
    const char* shared = std::getenv("QUENDLE_TEST_CERTIFICATES");
    if (shared == nullptr || shared[0] == '\0')
        return BuildInstaller(fallbackFolder + "/" + recipe.name, recipe);
    const std::string folder = std::string(shared) + "/windows-installer-" + recipe.name;
    fs::create_directories(shared);
    testsupport::FileLock lock(folder + ".lock");
    const std::string made = folder + "/made.json";
    if (testsupport::FileExists(made)) {
        const json j = json::parse(ReadFile(made));
        return {j["installer"], j["program"], j["root"], {j["certificate"], j["key"]}};
    }
    fs::remove_all(folder);
    BuiltInstaller built = BuildInstaller(folder, recipe);
    WriteFile(made, json{{"installer", built.installer},
                         {"program", built.program},
                         {"root", built.root},
                         {"certificate", built.signer.certificate},
                         {"key", built.signer.key}}
                        .dump());
    return built;
}

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

bool SameBytes(const std::string& a, const std::string& b) {
    return ReadFile(a) == ReadFile(b);
}

// osslsigncode's verdict on a file's signature, with `root` as the only trusted root.
bool SignatureVerifies(const std::string& file, const std::string& root) {
    return testsupport::RunProcess("/usr/bin/osslsigncode", {"verify", "-CAfile", root, file})
               .exitCode == 0;
}

// The files below a folder, by relative name, with their content (a large one by its size).
std::vector<std::pair<std::string, std::string>> FolderContent(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        std::string content = "<folder>";
        if (entry.is_regular_file()) {
            content = ReadFile(entry.path());
            if (content.size() > 4096)
                content = "<" + std::to_string(content.size()) + " bytes>";
        }
        files.emplace_back(name, content);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The lines only one of two lists holds: "-line" only in the first, "+line" only in the second.
std::vector<std::string> Differences(std::vector<std::string> first,
                                     std::vector<std::string> second) {
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    std::vector<std::string> gone;
    std::vector<std::string> added;
    std::set_difference(first.begin(), first.end(), second.begin(), second.end(),
                        std::back_inserter(gone));
    std::set_difference(second.begin(), second.end(), first.begin(), first.end(),
                        std::back_inserter(added));
    std::vector<std::string> differences;
    for (const std::string& line : gone)
        differences.push_back("-" + line);
    for (const std::string& line : added)
        differences.push_back("+" + line);
    return differences;
}

class InstallerTest : public ::testing::Test {
protected:
    InstallerTest() {
        appData_ = platform::Trim(
            Require(prefix_.Run("cmd", {"/c", "echo", "%APPDATA%"}), "cmd /c echo").out);
    }

    static BuiltInstaller Current() {
        static const BuiltInstaller built =
            SharedInstaller({"current", "", "", ""}, CurrentFallbackFolder());
        return built;
    }
    static std::string CurrentFallbackFolder() {
        static testsupport::TempDir folder;
        return folder.path();
    }

    std::string InstallFolderName() const { return kInstallFolder; }
    // Where older installers put the starter: the installing user's application-data folder.
    std::string OldInstallFolderName() const { return appData_ + "\\QuendleGames"; }
    std::string ProgramName() const { return InstallFolderName() + "\\QuendleGameStarter.exe"; }
    std::string HostPath(const std::string& windowsPath) const {
        if (platform::AsciiUpper(windowsPath.substr(0, 3)) != "C:\\")
            throw std::runtime_error("not on C: " + windowsPath);
        return prefix_.DriveC() + "/" + platform::ReplaceAll(windowsPath.substr(3), "\\", "/");
    }
    std::string InstallFolder() const { return HostPath(InstallFolderName()); }

    void Install(const std::string& installer) {
        const ProcessResult result = prefix_.Run(installer, {"/S"});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    // The uninstall entry's value names and data, and the scheme's command.
    std::vector<std::string> Registration() const {
        std::vector<std::string> lines;
        for (const RegistrySection& section : prefix_.ExportKey(kUninstallKey)) {
            for (const auto& [name, data] : section.values)
                lines.push_back(name + "=" + data);
        }
        lines.push_back("command=" +
                        prefix_.QueryValue(std::string(kSchemeKey) + "\\shell\\open\\command", "")
                            .value_or("<none>"));
        return lines;
    }

    // Runs the uninstaller as Windows does. It copies itself to the temporary folder and
    // ends; the copy does the work, then leaves itself to be deleted at the next start.
    void Uninstall() {
        const ProcessResult result = prefix_.Run(InstallFolderName() + "\\uninstall.exe", {"/S"});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        ASSERT_TRUE(WaitUntil([this] { return prefix_.ExportKey(kUninstallKey).empty(); }))
            << "the uninstall entry stays";
    }

    // Points the installed starter at the fixture server, with the installed code-signing
    // anchors.
    void RouteInstalledStarter() {
        platform::Deployment deployment = server_.Routed({}, {"downloads.quendle.test"});
        // On the C: drive: the program refuses a trust file below a folder everyone may write,
        // such as the host's /tmp.
        const std::string trust = HostPath("C:\\QuendleTrust");
        std::filesystem::create_directories(trust);
        std::filesystem::copy_file(deployment.caFile, trust + "/fixture-ca.pem",
                                   std::filesystem::copy_options::overwrite_existing);
        deployment.caFile = "C:\\QuendleTrust\\fixture-ca.pem";
        deployment.codeSigningRoots = "code-signing-roots.pem";
        testsupport::FixtureServer::WriteDeployment(InstallFolder() + "/deployment.json",
                                                    deployment);
    }

    // The game mygame as installed on this PC, the stand-in as its program Game.exe, and its
    // configuration on the CDN.
    void PublishInstalledGame() {
        const std::string gameFolder = "C:\\Games\\mygame";
        fs::create_directories(HostPath(gameFolder));
        fs::copy_file(testsupport::WindowsFakeGame(), HostPath(gameFolder + "\\Game.exe"));
        // Where a game's installer records it: the 32-bit view, which the starter reads.
        prefix_.SetValue("HKLM\\Software\\Quendle\\mygame", "InstallPath", gameFolder, "REG_SZ",
                         /*view32=*/true);
        server_.PutFile("live/config/gamestarter.json", R"({"service_games": ["mygame"]})");
        const json block = {{"LauncherName", "Game.exe"},
                            {"SetupName", "Setup.exe"},
                            {"Domain", "downloads.quendle.test/games"},
                            {"SetupURL", "/setup/"},
                            {"LauncherURL", "/launcher/"},
                            {"RegistryRoot", "HKLM"},
                            {"RegistryPath", "Software\\Quendle\\mygame"},
                            {"CheckCodeSignOption", false},
                            {"InstallParams", "-install"},
                            {"ExecParams", "-mid={MID} -ch={CHANNEL}"}};
        server_.PutFile("live/config/mygame.gamestarter.json",
                        json{{"mygame", {{"real", block}}}}.dump());
        prefix_.environment["QUENDLE_FAKE_GAME_LOG"] = WinePrefix::WindowsPath(GameLog());
    }
    std::string GameLog() const { return prefix_.ScratchFolder() + "/game.log"; }

    // Opens the link the way Windows opens a link a browser hands over: through the
    // registered URL scheme. `untilTheStarterEnds`: returns once the starter that the link
    // started has ended, for a test that then needs its program file free (Wine, like Windows,
    // deletes no running program's file).
    void Click(bool untilTheStarterEnds = false) {
        std::vector<std::string> arguments = {kClick};
        if (untilTheStarterEnds)
            arguments.insert(arguments.begin(), "/wait");
        const ProcessResult result = prefix_.Run("start", arguments);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    // The telemetry records of a game start once its last arrived: DONE, or a step that
    // failed (all there are after the time-out).
    std::vector<json> RecordsUntilDone() {
        std::vector<json> records;
        WaitUntil([&] {
            records.clear();
            for (const auto& post : server_.RequestsTo(kTelemetryPath))
                records.push_back(json::parse(post.body));
            return !records.empty() && (records.back()["data"]["action_code"] == "DONE" ||
                                        records.back()["data"]["action_result"] != "00000000");
        });
        return records;
    }

    WinePrefix prefix_;
    testsupport::FixtureServer server_;
    std::string appData_;
};

std::vector<std::string> Actions(const std::vector<json>& records) {
    std::vector<std::string> actions;
    for (const json& record : records)
        actions.push_back(record["data"]["action_code"]);
    return actions;
}

TEST_F(InstallerTest, ASilentInstallPutsTheSignedProgramAndItsKeysInPlace) {
    const BuiltInstaller built = Current();
    Install(built.installer);

    const std::string folder = InstallFolder();
    EXPECT_TRUE(SameBytes(folder + "/QuendleGameStarter.exe", built.program));
    EXPECT_EQ(ReadFile(folder + "/deployment.json"),
              ReadFile(QUENDLE_SOURCE_DIR "/packaging/windows/deployment.json"));
    EXPECT_EQ(ReadFile(folder + "/code-signing-roots.pem"), ReadFile(built.root));
    EXPECT_TRUE(testsupport::FileExists(folder + "/uninstall.exe"));

    const std::string program = folder + "/QuendleGameStarter.exe";
    const std::string uninstaller = InstallFolderName() + "\\uninstall.exe";
    const std::vector<std::pair<std::string, std::string>> entry = {
        {"DisplayName", "Quendle게임 스타터"},
        {"DisplayIcon", ProgramName()},
        {"DisplayVersion", VersionValue(program, "ProductVersion")},
        {"Publisher", VersionValue(program, "CompanyName")},
        {"UninstallString", "\"" + uninstaller + "\""},
        {"InstallLocation", "C:\\Program Files\\QuendleGames"},
    };
    for (const auto& [name, expected] : entry) {
        EXPECT_EQ(prefix_.QueryValue(kUninstallKey, name), expected) << name;
        // Nothing lands in the 32-bit view, which the starter does not read.
        EXPECT_EQ(prefix_.QueryValue(kUninstallKey, name, /*view32=*/true), std::nullopt);
    }
    // The installer's own version resource speaks Korean.
    const std::vector<std::pair<std::string, std::string>> installerVersion = {
        {"ProductName", "Quendle게임 스타터"},
        {"FileDescription", "Quendle게임 스타터 설치"},
        {"LanguageCode", "Korean"},
        {"ProductVersion", VersionValue(program, "ProductVersion")},
    };
    for (const auto& [tag, expected] : installerVersion)
        EXPECT_EQ(VersionValue(built.installer, tag), expected) << tag;

    EXPECT_EQ(prefix_.QueryValue(kSchemeKey, "URL Protocol"), "");
    EXPECT_EQ(prefix_.QueryValue(std::string(kSchemeKey) + "\\shell\\open\\command", ""),
              "\"" + ProgramName() + "\" \"%1\"");
    // Nothing in the folder of the user who installed it, which that user's programs may change.
    EXPECT_FALSE(fs::exists(HostPath(OldInstallFolderName())));

    for (const std::string& file : {program, folder + "/uninstall.exe", built.installer}) {
        EXPECT_TRUE(SignatureVerifies(file, built.root)) << file;
        // Not by any root: a root of another test publisher does not vouch for it.
        testsupport::TempDir other;
        testsupport::TestCa stranger(other.path(), "Stranger Root");
        EXPECT_FALSE(SignatureVerifies(file, stranger.certificate())) << file;
    }
}

TEST_F(InstallerTest, AClickOnAPlayLinkReachesTheInstalledStarterAndStartsTheGame) {
    Install(Current().installer);
    RouteInstalledStarter();
    PublishInstalledGame();
    // As an older starter left it.
    prefix_.SetValue(kUninstallKey, "DisplayIcon", kDefaultProfileIcon);

    Click();

    const std::vector<json> records = RecordsUntilDone();
    for (const json& record : records)
        std::cout << "record: " << record.dump() << "\n";
    EXPECT_EQ(Actions(records), (std::vector<std::string>{"START", "SELFUPDATE", "INIT", "INSTALL",
                                                          "PATCH", "POSTPATCH", "LAUNCH", "DONE"}));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["mid"], "m01");
    EXPECT_EQ(records[0]["service_code"], "mygame");

    // Each run points the uninstall entry's icon at the starter that runs.
    EXPECT_EQ(prefix_.QueryValue(kUninstallKey, "DisplayIcon"), ProgramName());

    ASSERT_TRUE(WaitUntil([this] { return testsupport::FileExists(GameLog()); }));
    const json game = json::parse(ReadFile(GameLog()));
    std::cout << "game: " << game.dump() << "\n";
    const std::vector<std::string> argv = game["argv"];
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"-mid=m01", "-ch=ch1"}));
    EXPECT_EQ(game["cwd"], "C:\\Games\\mygame");
}

TEST_F(InstallerTest, TheInstalledStarterReplacesItselfWithASignedNewerVersion) {
    const BuiltInstaller built = Current();
    Install(built.installer);
    RouteInstalledStarter();
    PublishInstalledGame();

    const std::string version = VersionValue(built.program, "ProductVersion");
    const std::string newer = NeighbourVersion(version, +1);
    const std::string unsignedNewer = prefix_.ScratchFolder() + "/newer.exe";
    const std::string signedNewer = prefix_.ScratchFolder() + "/newer-signed.exe";
    WriteFile(unsignedNewer, testsupport::WithVersionText(
                                 ReadFile(testsupport::WindowsStarterProgram()), version, newer));
    testsupport::SignPe(built.signer, unsignedNewer, signedNewer);
    ASSERT_EQ(VersionValue(signedNewer, "ProductVersion"), newer);
    server_.PutFile(std::string(kStarterVersionPath).substr(1), newer);
    server_.PutFile(std::string(kStarterProgramPath).substr(1), ReadFile(signedNewer));

    Click();

    // Every record comes from the new program, started with the same link.
    const std::vector<json> records = RecordsUntilDone();
    ASSERT_FALSE(records.empty());
    for (const json& record : records) {
        EXPECT_EQ(record["data"]["add_params"]["version"], newer);
        EXPECT_EQ(record["mid"], "m01");
    }
    EXPECT_TRUE(SameBytes(InstallFolder() + "/QuendleGameStarter.exe", signedNewer));
    EXPECT_EQ(prefix_.QueryValue(kUninstallKey, "DisplayIcon"), ProgramName());
}

TEST_F(InstallerTest, TheUninstallerTakesAwayWhatTheInstallAndTheStarterAdded) {
    // The keys an installer could touch, in both registry views, the program files folder and
    // the application-data folder.
    auto snapshot = [this] {
        std::vector<std::string> keys;
        for (bool view32 : {false, true}) {
            for (const char* key : {"HKLM\\Software\\Classes",
                                    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                    "HKCU\\Software\\Classes",
                                    "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"}) {
                for (const RegistrySection& section : prefix_.ExportKey(key, view32)) {
                    const std::string where = (view32 ? "32 [" : "64 [") + section.name + "]";
                    keys.push_back(where);
                    for (const auto& [name, data] : section.values)
                        keys.push_back(where + " " + name + "=" + data);
                }
            }
        }
        return std::make_tuple(keys, FolderContent(HostPath("C:\\Program Files")),
                               FolderContent(HostPath(appData_)));
    };
    const auto before = snapshot();
    Install(Current().installer);
    RouteInstalledStarter();
    PublishInstalledGame();
    Click(/*untilTheStarterEnds=*/true);
    RecordsUntilDone();
    // What an update and the loading window leave beside the starter.
    for (const char* leftover :
         {"QuendleGameStarter.e__", "QuendleGameStarter.ex_.part", "ZPLoading.exe"})
        WriteFile(InstallFolder() + "/" + leftover, "left by the starter");

    Uninstall();
    // A restart ends every program, then carries out the deletions left for it.
    prefix_.Restart();

    const auto after = snapshot();
    EXPECT_EQ(Differences(std::get<0>(before), std::get<0>(after)), std::vector<std::string>{});
    EXPECT_EQ(std::get<1>(before), std::get<1>(after));
    EXPECT_EQ(std::get<2>(before), std::get<2>(after));
}

TEST_F(InstallerTest, TheUninstallerLeavesWhatOthersPutThere) {
    Install(Current().installer);
    WriteFile(InstallFolder() + "/notes.txt", "the operator's");
    const std::string otherCommand = "\"C:\\Other\\other.exe\" \"%1\"";
    prefix_.SetValue(std::string(kSchemeKey) + "\\shell\\open\\command", "", otherCommand);

    Uninstall();

    EXPECT_EQ(FolderContent(InstallFolder()),
              (std::vector<std::pair<std::string, std::string>>{{"notes.txt", "the operator's"}}));
    EXPECT_EQ(prefix_.QueryValue(std::string(kSchemeKey) + "\\shell\\open\\command", ""),
              otherCommand);
}

struct UpgradeCase {
    const char* name;
    bool operatorChangesDeployment;
    bool stampRemoved;  // the entry without the deployment file's stamp
    bool kept;          // the upgrade keeps the operator's deployment file
};

void PrintTo(const UpgradeCase& upgrade, std::ostream* out) {
    *out << upgrade.name;
}

class UpgradeTest : public InstallerTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeTest, AnUpgradeReplacesTheProgramAndKeepsAChangedDeploymentFile) {
    const BuiltInstaller current = Current();
    const std::string version = VersionValue(current.program, "ProductVersion");
    const std::string older = NeighbourVersion(version, -1);
    // The installer looks at no program's version: another program stands in for the older
    // starter, so that its replacement shows.
    static testsupport::TempDir recipeFolder;
    const std::string olderDeployment = recipeFolder / "older-deployment.json";
    WriteFile(olderDeployment, "{\"selfUpdate\": false}\n");
    const BuiltInstaller old = SharedInstaller(
        {"older", older, testsupport::WindowsFakeGame(), olderDeployment}, CurrentFallbackFolder());
    Install(old.installer);
    ASSERT_EQ(prefix_.QueryValue(kUninstallKey, "DisplayVersion"), older);
    const std::string deployment = InstallFolder() + "/deployment.json";
    const std::string operators = "{\"cdnHost\": \"cdn.operator.example\"}\n";
    if (GetParam().operatorChangesDeployment)
        WriteFile(deployment, operators);
    if (GetParam().stampRemoved)
        prefix_.DeleteValue(kUninstallKey, "DeploymentFileStamp");

    Install(current.installer);

    EXPECT_TRUE(SameBytes(InstallFolder() + "/QuendleGameStarter.exe", current.program));
    EXPECT_EQ(prefix_.QueryValue(kUninstallKey, "DisplayVersion"), version);
    EXPECT_EQ(ReadFile(deployment),
              GetParam().kept ? operators
                              : ReadFile(QUENDLE_SOURCE_DIR "/packaging/windows/deployment.json"));
}

// Only the stamp in the entry tells that the installer put the file there.
INSTANTIATE_TEST_SUITE_P(Deployment, UpgradeTest,
                         ::testing::Values(UpgradeCase{"ChangedByTheOperator", true, false, true},
                                           UpgradeCase{"AsInstalled", false, false, false},
                                           UpgradeCase{"ChangedWithoutAStamp", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder in the program files folder that no install of this installer made may hold files
// that others put there for the elevated starter (a DLL it loads, a deployment file). Under Wine
// no folder belongs to the administrators, so any such folder is refused.
TEST_F(InstallerTest, AFolderThatNoInstallMadeIsRefused) {
    const std::vector<std::pair<std::string, std::string>> planted = {
        {"bcrypt.dll", "planted library"},
        {"deployment.json", "{\"cdnHost\": \"cdn.planted.example\"}\n"}};
    for (const auto& [name, content] : planted)
        WriteFile(InstallFolder() + "/" + name, content);

    const ProcessResult result = prefix_.Run(Current().installer, {"/S"});

    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(FolderContent(InstallFolder()), planted);
    EXPECT_TRUE(prefix_.ExportKey(kUninstallKey).empty());
    EXPECT_TRUE(prefix_.ExportKey(kSchemeKey).empty());
}

TEST_F(InstallerTest, AFolderGivenOnTheCommandLineIsNotUsed) {
    const std::string elsewhere = "C:\\users\\Public\\QuendleGames";

    const ProcessResult result = prefix_.Run(Current().installer, {"/S", "/D=" + elsewhere});

    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_FALSE(fs::exists(HostPath(elsewhere)));
    EXPECT_TRUE(SameBytes(InstallFolder() + "/QuendleGameStarter.exe", Current().program));
    EXPECT_EQ(prefix_.QueryValue(kUninstallKey, "InstallLocation"), InstallFolderName());
}

// An install of an older installer, laid out as it made it: the files in the user's
// application-data folder, the entry and the scheme pointing there, the deployment file changed
// since it was installed (by the operator, or by any program of that user).
TEST_F(InstallerTest, AnUpgradeMovesAnInstallOutOfTheUsersFolder) {
    const std::string old = OldInstallFolderName();
    const std::string oldProgram = old + "\\QuendleGameStarter.exe";
    fs::create_directories(HostPath(old));
    fs::copy_file(testsupport::WindowsFakeGame(), HostPath(oldProgram));
    for (const char* name : {"uninstall.exe", "code-signing-roots.pem", "QuendleGameStarter.e__"})
        WriteFile(HostPath(old + "\\" + name), "the older install's");
    WriteFile(HostPath(old + "\\deployment.json"), "{\"cdnHost\": \"cdn.changed.example\"}\n");
    const std::vector<std::pair<std::string, std::string>> oldEntry = {
        {"DisplayName", "Quendle게임 스타터"},
        {"DisplayIcon", kDefaultProfileIcon},
        {"DisplayVersion", "1.0.0.0"},
        {"Publisher", "Older Publisher"},
        {"UninstallString", "\"" + old + "\\uninstall.exe\""},
        {"QuietUninstallString", "\"" + old + "\\uninstall.exe\" /S"},
        {"InstallLocation", old},
        {"DeploymentFileStamp", "1:2:3"}};
    for (const auto& [name, data] : oldEntry)
        prefix_.SetValue(kUninstallKey, name, data);
    prefix_.SetValue(std::string(kSchemeKey) + "\\shell\\open\\command", "",
                     "\"" + oldProgram + "\" \"%1\"");

    const BuiltInstaller built = Current();
    Install(built.installer);

    EXPECT_FALSE(fs::exists(HostPath(old)));
    const std::string folder = InstallFolder();
    EXPECT_TRUE(SameBytes(folder + "/QuendleGameStarter.exe", built.program));
    EXPECT_EQ(ReadFile(folder + "/deployment.json"),
              ReadFile(QUENDLE_SOURCE_DIR "/packaging/windows/deployment.json"));
    // The entry is a fresh install's: no value of the older one stays.
    const std::string program = folder + "/QuendleGameStarter.exe";
    const std::vector<std::string> registration = Registration();
    const std::vector<std::string> expected = {
        "\"DisplayName\"=\"Quendle게임 스타터\"",
        "\"DisplayIcon\"=\"C:\\\\Program Files\\\\QuendleGames\\\\QuendleGameStarter.exe\"",
        "\"DisplayVersion\"=\"" + VersionValue(program, "ProductVersion") + "\"",
        "\"Publisher\"=\"" + VersionValue(program, "CompanyName") + "\"",
        "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\QuendleGames\\\\uninstall.exe\\\"\"",
        "\"QuietUninstallString\"=\"\\\"C:\\\\Program Files\\\\QuendleGames\\\\uninstall.exe\\\" "
        "/S\"",
        "\"InstallLocation\"=\"C:\\\\Program Files\\\\QuendleGames\"",
        "\"NoModify\"=dword:00000001",
        "\"NoRepair\"=dword:00000001",
        "command=\"C:\\Program Files\\QuendleGames\\QuendleGameStarter.exe\" \"%1\""};
    std::vector<std::string> withoutStamp;
    for (const std::string& line : registration) {
        if (line.rfind("\"DeploymentFileStamp\"=", 0) != 0)
            withoutStamp.push_back(line);
    }
    EXPECT_EQ(Differences(expected, withoutStamp), std::vector<std::string>{});
    EXPECT_EQ(withoutStamp.size() + 1, registration.size()) << "one stamp";
}

// A crash in the middle of a self-update can leave no program at its path; running the installer
// again puts it back.
struct RepairCase {
    const char* name;
    std::vector<std::string> removed;
    std::vector<std::string> leftovers;
};

void PrintTo(const RepairCase& repair, std::ostream* out) {
    *out << repair.name;
}

class RepairTest : public InstallerTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, RunningTheInstallerAgainPutsTheProgramBack) {
    const BuiltInstaller built = Current();
    Install(built.installer);
    const std::vector<std::string> before = Registration();
    for (const std::string& name : GetParam().removed)
        fs::remove(InstallFolder() + "/" + name);
    for (const std::string& name : GetParam().leftovers)
        fs::copy_file(built.program, InstallFolder() + "/" + name);

    Install(built.installer);

    EXPECT_TRUE(SameBytes(InstallFolder() + "/QuendleGameStarter.exe", built.program));
    EXPECT_EQ(Differences(before, Registration()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Install, RepairTest,
                         ::testing::Values(RepairCase{"Whole", {}, {}},
                                           RepairCase{"ProgramGoneAfterTheFirstRename",
                                                      {"QuendleGameStarter.exe"},
                                                      {"QuendleGameStarter.e__",
                                                       "QuendleGameStarter.ex_"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The uninstaller removes only the registered install: pointed at another folder it would delete
// the files there and the real install's entry.
TEST_F(InstallerTest, TheUninstallerRefusesAnotherFolder) {
    Install(Current().installer);
    const std::string other = "C:\\Other";
    for (const char* name : {"QuendleGameStarter.exe", "deployment.json", "uninstall.exe"})
        WriteFile(HostPath(other + "\\" + name), "the other folder's");
    const auto otherContent = FolderContent(HostPath(other));
    const auto installed = FolderContent(InstallFolder());
    const std::vector<std::string> registration = Registration();

    for (const std::string& given : {other, other + "\\"}) {
        const ProcessResult result =
            prefix_.Run(InstallFolderName() + "\\uninstall.exe", {"/S", "_?=" + given});

        EXPECT_NE(result.exitCode, 0) << given;
        EXPECT_EQ(FolderContent(HostPath(other)), otherContent) << given;
        EXPECT_EQ(FolderContent(InstallFolder()), installed) << given;
        EXPECT_EQ(Differences(registration, Registration()), std::vector<std::string>{}) << given;
    }
}

// The entry's location may differ in letter case and end in a backslash: the same folder.
TEST_F(InstallerTest, TheUninstallerTakesTheRegisteredFolderInAnyLetterCase) {
    Install(Current().installer);
    prefix_.SetValue(kUninstallKey, "InstallLocation", "c:\\PROGRAM FILES\\quendlegames\\");

    Uninstall();

    EXPECT_FALSE(fs::exists(InstallFolder() + "/QuendleGameStarter.exe"));
}

}  // namespace
