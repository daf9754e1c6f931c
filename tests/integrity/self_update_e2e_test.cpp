// The real starter updating itself from the fixture server: the running program is a copy in a
// temporary folder, the published one a copy with a higher version, signed at test time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "integrity/version_info.h"
#include "integrity/version_resource_writer.h"
#include "support/code_signing.h"
#include "support/fixture_server.h"
#include "support/pe_builder.h"
#include "support/process_runner.h"
#include "support/starter_sandbox.h"
#include "support/starter_update.h"
#include "support/temp_dir.h"
#include "support/version_text.h"

using nlohmann::json;
using testsupport::FileExists;
using testsupport::FixtureServer;
using testsupport::kPublisherSubject;
using testsupport::kStarterProgramPath;
using testsupport::kStarterVersionPath;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WithVersionText;
using testsupport::WriteFile;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|Game.exe|CRED|m01|web|ch1";
constexpr const char* kTelemetryPath = "/api/v1/prod/json";

// Whether the file holds exactly `expected`'s bytes (without printing megabytes on failure).
bool Holds(const std::string& file, const std::string& expected) {
    return ReadFile(file) == ReadFile(expected);
}

// `elf` with a version section holding `block` added, written to `out`.
void AddVersionSection(const std::string& elf, const std::string& block, const std::string& out) {
    WriteFile(out + ".qversion", block);
    testsupport::ProcessResult added = testsupport::RunProcess(
        "/usr/bin/objcopy", {"--add-section", ".qversion=" + out + ".qversion", elf, out});
    if (added.exitCode != 0)
        throw std::runtime_error("objcopy: " + added.err);
}

// Program files shared by every test: made once, read-only afterwards.
struct Programs {
    TempDir dir;
    std::string currentVersion;
    std::string newerVersion;
    std::string olderVersion;
    std::unique_ptr<testsupport::TestCa> ca;
    std::unique_ptr<testsupport::TestCa> otherCa;
    std::string running;  // the starter as installed
    std::string update;   // newer, signed by the publisher under `ca`

    // A copy of the running starter at version `version`, signed by `signer` when given.
    std::string Make(const std::string& name, const std::string& version,
                     const testsupport::SigningKey* signer,
                     const std::function<void(std::string&)>& edit = {}) {
        std::string bytes = WithVersionText(ReadFile(running), currentVersion, version);
        if (edit)
            edit(bytes);
        const std::string path = dir / name;
        WriteFile(path, bytes);
        if (signer)
            testsupport::SignElf({*signer}, path);
        return path;
    }
};

Programs* programs = nullptr;

// The version block of a game: another product, at `version`.
std::string GameVersionBlock(const std::string& version) {
    integrity::VersionResourceDescription description;
    integrity::VersionStringTable table;
    table.translation = {0x0409, 0x04b0};
    table.strings = {{"ProductName", "Demo Game"},
                     {"InternalName", "DemoGame.exe"},
                     {"ProductVersion", version}};
    description.stringTables.push_back(table);
    description.translations = integrity::TranslationsOf(description.stringTables);
    const std::vector<uint8_t> block = integrity::WriteVersionResource(description);
    return std::string(block.begin(), block.end());
}

class SelfUpdateEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        programs = new Programs;
        Programs& p = *programs;
        p.running = p.dir / "quendlegamestarter";
        testsupport::ProcessResult strip = testsupport::RunProcess(
            "/usr/bin/objcopy", {"--strip-debug", QUENDLE_STARTER_BINARY, p.running});
        ASSERT_EQ(strip.exitCode, 0) << strip.err;
        p.currentVersion = GetFileVersionString(p.running, "ProductVersion");
        ASSERT_FALSE(p.currentVersion.empty());
        ASSERT_TRUE(p.currentVersion[0] > '0' && p.currentVersion[0] < '9');
        p.newerVersion = "9" + p.currentVersion.substr(1);
        p.olderVersion = "0" + p.currentVersion.substr(1);
        std::filesystem::create_directories(p.dir / "ca");
        std::filesystem::create_directories(p.dir / "other-ca");
        p.ca = std::make_unique<testsupport::TestCa>(p.dir / "ca", "Quendle Test Release Root");
        p.otherCa = std::make_unique<testsupport::TestCa>(p.dir / "other-ca", "Someone's Root");
        const testsupport::SigningKey publisher = p.ca->Issue(kPublisherSubject);
        p.update = p.Make("update", p.newerVersion, &publisher);
    }
    static void TearDownTestSuite() {
        delete programs;
        programs = nullptr;
    }

    SelfUpdateEndToEndTest() {
        std::filesystem::create_directories(dir_ / "app");
        starter_ = dir_ / "app/quendlegamestarter";
        std::filesystem::copy_file(programs->running, starter_);
        chmod(starter_.c_str(), 0755);
        platform::Deployment base;
        base.cdnHost = "cdn.quendle.test";
        base.telemetryHost = "telemetry.quendle.test";
        deployment_ = server_.Routed(base);
        deployment_.registryDir = dir_.RegistryFolder();
        deployment_.codeSigningRoots = programs->ca->certificate();
    }

    void Publish(const std::string& version, const std::string& programFile) {
        server_.PutFile(std::string(kStarterVersionPath).substr(1), version);
        if (!programFile.empty())
            server_.PutFile(std::string(kStarterProgramPath).substr(1), ReadFile(programFile));
    }

    testsupport::ProcessOptions Options() {
        dir_.WriteDeployment(deployment_);
        testsupport::ProcessOptions options = dir_.Options();
        options.environment["QUENDLE_TEST_SELF_UPDATE_PAUSE_AFTER_STEP"] = std::nullopt;
        return options;
    }

    testsupport::ProcessResult Run() {
        return testsupport::RunProcess(starter_, {kUrl}, Options());
    }

    // The telemetry records received, once `count` have arrived.
    std::vector<json> Records(size_t count) {
        std::vector<json> records;
        for (const auto& post :
             server_.WaitForRequests(kTelemetryPath, count, std::chrono::seconds(30)))
            records.push_back(json::parse(post.body, nullptr, false));
        return records;
    }

    // Three records of a game start (START, SELFUPDATE and the failed INIT, as nothing is
    // configured) from a starter of `version` that got the launch URL with `mid`.
    void ExpectGameStartReportedBy(const std::string& version, const std::string& mid = "m01") {
        std::vector<json> records = Records(3);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0]["data"]["action_code"], "START");
        for (const json& record : records) {
            EXPECT_EQ(record["data"]["add_params"]["version"], version) << record.dump();
            EXPECT_EQ(record["mid"], mid);
            EXPECT_EQ(record["service_code"], "mygame");
        }
    }

    testsupport::StarterSandbox dir_;
    FixtureServer server_;
    platform::Deployment deployment_;
    std::string starter_;
};

}  // namespace

TEST_F(SelfUpdateEndToEndTest, ANewerSignedStarterReplacesTheRunningOneAndRunsTheCommand) {
    Publish(" " + programs->newerVersion + "\r\n", programs->update);

    testsupport::ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 1) << result.err;  // this run stopped for the new program

    // The new program passed the instance lock, ran the command, and the old one sent nothing.
    ExpectGameStartReportedBy(programs->newerVersion);
    EXPECT_TRUE(Holds(starter_, programs->update));
    EXPECT_FALSE(FileExists(starter_ + ".ex_"));
    EXPECT_FALSE(FileExists(starter_ + ".e__"));  // removed by the new program's first step
    // The new program asked once more and found itself current.
    EXPECT_EQ(server_.RequestsTo(kStarterVersionPath).size(), 2u);
}

// The new program gets the launch URL as the browser handed it, blanks and tabs included.
TEST_F(SelfUpdateEndToEndTest, TheNewStarterGetsTheArgumentsUnchanged) {
    Publish(programs->newerVersion, programs->update);

    testsupport::ProcessResult result = testsupport::RunProcess(
        starter_, {"quendlegamestarter://mygame|real|Game.exe|CRED|m\\01   \t\t x \"y\"|web|ch1"},
        Options());
    EXPECT_EQ(result.exitCode, 1) << result.err;

    // The launch URL's parser drops quotes, and nothing else of this field.
    ExpectGameStartReportedBy(programs->newerVersion, "m\\01   \t\t x y");
}

// A download whose own version is not the published one is refused, so the next run does not
// fetch and install it again: the run goes on, and nothing is fetched after it.
TEST_F(SelfUpdateEndToEndTest, AnUpdateThatIsNotThePublishedVersionEndsThere) {
    Programs& p = *programs;
    const testsupport::SigningKey publisher = p.ca->Issue(kPublisherSubject);
    Publish(p.newerVersion, p.Make("eight", "8" + p.currentVersion.substr(1), &publisher));
    const std::string before = ReadFile(starter_);

    testsupport::ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectGameStartReportedBy(p.currentVersion);

    // A second update round would take well under this.
    const size_t programRequests = server_.RequestsTo(kStarterProgramPath).size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(server_.RequestsTo(kStarterVersionPath).size(), 1u);
    EXPECT_EQ(server_.RequestsTo(kStarterProgramPath).size(), programRequests);
    EXPECT_TRUE(ReadFile(starter_) == before);
}

TEST_F(SelfUpdateEndToEndTest, NothingButASignedNewerProgramForThisMachineIsInstalled) {
    Programs& p = *programs;
    const testsupport::SigningKey publisher = p.ca->Issue(kPublisherSubject);
    const testsupport::SigningKey stranger = p.ca->Issue("/C=KR/O=Brisvale/CN=Brisvale Games");
    const testsupport::SigningKey impostor = p.otherCa->Issue(kPublisherSubject);
    auto otherMachine = [](std::string& bytes) { bytes[18] = bytes[18] == 0x3e ? 0xb7 : 0x3e; };
    std::string windowsProgram = p.dir / "windows-program";
    if (!FileExists(windowsProgram)) {
        WriteFile(windowsProgram + ".unsigned", testsupport::BuildPeImage({}));
        testsupport::SignPe(publisher, windowsProgram + ".unsigned", windowsProgram);
    }
    const std::string unsignedProgram = p.Make("unsigned", p.newerVersion, nullptr);
    // Files of the publisher that are not a starter of the published version, each carrying
    // a version block and signed like the update.
    auto signedFile = [&](const std::string& name, const std::string& file) {
        const std::string path = p.dir / name;
        if (!FileExists(path)) {
            std::filesystem::copy_file(file, path);
            testsupport::SignElf({publisher}, path);
        }
        return path;
    };
    const std::string newerBlock = testsupport::VersionBlock(ReadFile(p.update));
    const std::string libraryFile = p.dir / "library.so";
    if (!FileExists(libraryFile))
        AddVersionSection(QUENDLE_PLAIN_LIBRARY, newerBlock, libraryFile);
    const std::string library = signedFile("signed-library.so", libraryFile);
    const std::string gameFile = p.dir / "game";
    if (!FileExists(gameFile))
        AddVersionSection(QUENDLE_FAKE_GAME_BINARY, GameVersionBlock(p.newerVersion), gameFile);
    const std::string game = signedFile("signed-game", gameFile);
    auto renamed = [](const std::string& from, const std::string& to) {
        return [=](std::string& bytes) { bytes = WithVersionText(bytes, from, to); };
    };
    const std::string otherProduct = p.Make(
        "other-product", p.newerVersion, &publisher,
        renamed(std::string("QuendleGameStarter\0", 19), std::string("QuendleGameStartex\0", 19)));
    const std::string otherInternalName =
        p.Make("other-internal-name", p.newerVersion, &publisher,
               renamed("QuendleGameStarter.exe", "QuendleGameStarter.dll"));
    const std::string older = p.Make("older", p.olderVersion, &publisher);
    const std::string cutShort = p.dir / "cut-short";
    WriteFile(cutShort, ReadFile(p.update).substr(0, ReadFile(p.update).size() / 2));

    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool programAsked;   // the new program was requested
        bool downloadStays;  // the new download is left beside the program
        bool anyRequest = true;
    } cases[] = {
        {"unsigned", [&] { Publish(p.newerVersion, unsignedProgram); }, true, false},
        {"wrong signer name",
         [&] { Publish(p.newerVersion, p.Make("stranger", p.newerVersion, &stranger)); }, true,
         false},
        {"signer under another root",
         [&] { Publish(p.newerVersion, p.Make("impostor", p.newerVersion, &impostor)); }, true,
         false},
        {"no roots deployed",
         [&] {
             deployment_.codeSigningRoots.clear();
             Publish(p.newerVersion, p.update);
         },
         false, false, false},
        {"shared library with the starter's version block",
         [&] { Publish(p.newerVersion, library); }, true, false},
        {"another program of the publisher", [&] { Publish(p.newerVersion, game); }, true, false},
        {"another product name", [&] { Publish(p.newerVersion, otherProduct); }, true, false},
        {"another internal name", [&] { Publish(p.newerVersion, otherInternalName); }, true, false},
        {"older starter under a newer version text", [&] { Publish(p.newerVersion, older); }, true,
         false},
        {"other machine",
         [&] { Publish(p.newerVersion, p.Make("arm", p.newerVersion, &publisher, otherMachine)); },
         true, false},
        {"not an ELF program", [&] { Publish(p.newerVersion, windowsProgram); }, true, false},
        {"file cut short", [&] { Publish(p.newerVersion, cutShort); }, true, false},
        {"connection broken off",
         [&] {
             Publish(p.newerVersion, p.update);
             testsupport::Behaviour broken;
             broken.truncateAfter = 4096;
             server_.SetBehaviour(kStarterProgramPath, broken);
         },
         true, false},
        {"HTML instead of a version",
         [&] {
             Publish(p.newerVersion, p.update);
             server_.SetResponse("GET", kStarterVersionPath, 200,
                                 "<html><body>" + p.newerVersion + "</body></html>");
         },
         false, false},
        {"version fetch fails",
         [&] {
             Publish(p.newerVersion, p.update);
             server_.SetResponse("GET", kStarterVersionPath, 503, "busy");
         },
         false, false},
        {"nothing published", [] {}, false, false},
        {"binary version text",
         [&] {
             std::string binary;
             for (int i = 0; i < 256; ++i)
                 binary.push_back(static_cast<char>(i));
             Publish(binary, p.update);
         },
         false, false},
        {"version beyond the first 26000 bytes",
         [&] { Publish(std::string(30000, ' ') + p.newerVersion, p.update); }, false, false},
        {"same version", [&] { Publish(p.currentVersion, p.update); }, false, false},
        {"older version", [&] { Publish(p.olderVersion, p.update); }, false, false},
        {"self-update off",
         [&] {
             deployment_.selfUpdate = false;
             Publish(p.newerVersion, p.update);
         },
         false, false, false},
        {"program folder read-only",
         [&] {
             chmod((dir_ / "app").c_str(), 0555);
             Publish(p.newerVersion, p.update);
         },
         false, false, false},
        {"old copy cannot be removed",
         [&] {
             std::filesystem::create_directories(starter_ + ".e__/busy");
             Publish(p.newerVersion, p.update);
         },
         true, true},
    };
    const std::string before = ReadFile(starter_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an installed starter and a fresh server state.
        chmod((dir_ / "app").c_str(), 0755);
        std::filesystem::remove_all(dir_ / "app");
        std::filesystem::create_directories(dir_ / "app");
        std::filesystem::copy_file(p.running, starter_);
        chmod(starter_.c_str(), 0755);
        std::filesystem::remove_all(server_.root() + "/live");
        server_.ClearBehaviours();
        server_.ClearRequests();
        deployment_.codeSigningRoots = p.ca->certificate();
        deployment_.selfUpdate = true;
        c.setUp();

        testsupport::ProcessResult result = Run();
        chmod((dir_ / "app").c_str(), 0755);

        EXPECT_EQ(result.exitCode, 0) << result.err;  // the run went on to the command
        EXPECT_TRUE(ReadFile(starter_) == before);
        ExpectGameStartReportedBy(p.currentVersion);
        EXPECT_EQ(!server_.RequestsTo(kStarterProgramPath).empty(), c.programAsked);
        EXPECT_EQ(!server_.RequestsTo(kStarterVersionPath).empty(), c.anyRequest);
        EXPECT_EQ(FileExists(starter_ + ".ex_"), c.downloadStays);
        if (c.downloadStays) {
            EXPECT_TRUE(Holds(starter_ + ".ex_", p.update));
        }
    }
}

#ifdef QUENDLE_TEST_HOOKS
TEST_F(SelfUpdateEndToEndTest, AStarterKilledDuringTheSwapLeavesOneThatStarts) {
    for (int step : {7, 8}) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        std::filesystem::remove_all(dir_ / "app");
        std::filesystem::create_directories(dir_ / "app");
        std::filesystem::copy_file(programs->running, starter_);
        chmod(starter_.c_str(), 0755);
        server_.ClearRequests();
        Publish(programs->newerVersion, programs->update);

        testsupport::ProcessOptions options = Options();
        options.environment["QUENDLE_TEST_SELF_UPDATE_PAUSE_AFTER_STEP"] = std::to_string(step);
        {
            testsupport::BackgroundProcess starter(starter_, {kUrl}, options);
            const std::string marker = "self-update paused after step " + std::to_string(step);
            std::string line;
            do {
                line = starter.ReadLine();
            } while (!line.empty() && line != marker);
            ASSERT_EQ(line, marker);
            kill(starter.pid(), SIGKILL);
            starter.Wait(std::chrono::seconds(30));
        }

        // A whole program, ready to run, is at the program's path: the old one before the
        // swap, the new one after it.
        EXPECT_TRUE(Holds(starter_, step == 7 ? programs->running : programs->update));
        EXPECT_EQ(access(starter_.c_str(), X_OK), 0);

        // The next start finishes the update, or is the new program.
        testsupport::RunProcess(starter_, {kUrl}, Options());
        ExpectGameStartReportedBy(programs->newerVersion);
        EXPECT_TRUE(Holds(starter_, programs->update));
    }
}

// Whoever may write the program's folder swaps the checked download for another program while
// the update pauses after its check: only the file checked may take the program's place.
TEST_F(SelfUpdateEndToEndTest, ADownloadSwappedAfterItsCheckIsNeverPutInPlace) {
    Programs& p = *programs;
    const std::string intruder = p.Make("intruder", p.newerVersion, nullptr);
    Publish(p.newerVersion, p.update);
    const std::string resume = dir_ / "resume";
    testsupport::ProcessOptions options = Options();
    options.environment["QUENDLE_TEST_SELF_UPDATE_PAUSE_AFTER_STEP"] = "6";
    options.environment["QUENDLE_TEST_SELF_UPDATE_RESUME"] = resume;
    testsupport::BackgroundProcess starter(starter_, {kUrl}, options);
    ASSERT_EQ(starter.ReadLine(), "self-update paused after step 6");
    EXPECT_TRUE(Holds(starter_ + ".ex_", p.update));
    std::filesystem::copy_file(intruder, dir_ / "app/swap");
    std::filesystem::rename(dir_ / "app/swap", starter_ + ".ex_");
    WriteFile(resume, "");

    EXPECT_EQ(starter.Wait(std::chrono::seconds(30)), 0);  // the run went on to the command
    ExpectGameStartReportedBy(p.currentVersion);
    EXPECT_TRUE(Holds(starter_, p.running));
    EXPECT_FALSE(FileExists(starter_ + ".e__"));
}
#endif
