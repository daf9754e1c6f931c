// The Windows starter updating itself under Wine from the fixture server: the running program
// is the built .exe in its program folder, the published one a copy with a higher version in its
// version resource, Authenticode-signed at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integrity/version_info.h"
#include "support/code_signing.h"
#include "support/fixture_server.h"
#include "support/starter_update.h"
#include "support/temp_dir.h"
#include "support/version_text.h"
#include "support/wine_starter.h"

using nlohmann::json;
using testsupport::FileExists;
using testsupport::kPublisherSubject;
using testsupport::kStarterProgramPath;
using testsupport::kStarterVersionPath;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char* kTelemetryPath = "/api/v1/prod/json";
// Quotes, blanks, tabs and a backslash in one field of the launch URL.
constexpr const char* kUrl =
    "quendlegamestarter://mygame|real|Game.exe|CRED|m\\01   \t\t x \"y\"|web|ch1";
// Windows hands the argument over in quotes, with a backslash before each quote of its own
// (the C runtime's rules); the parser drops the quotes and keeps the backslashes.
constexpr const char* kMid = "m\\01   \t\t x \\y\\";

// Offsets in the built .exe: the COFF header follows "PE\0\0" where the DOS header points.
size_t CoffHeader(const std::string& bytes) {
    const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes.at(i)); };
    return (at(0x3c) | at(0x3d) << 8 | at(0x3e) << 16 | static_cast<size_t>(at(0x3f)) << 24) + 4;
}
void Poke16(std::string& bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<char>(value);
    bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

// Program files shared by the tests of one process: made once, read-only afterwards.
struct Programs {
    testsupport::TempDir dir;
    std::string running = testsupport::WindowsStarterProgram();
    std::string currentVersion = GetFileVersionString(running, "ProductVersion");
    std::string newerVersion = "9" + currentVersion.substr(1);
    std::unique_ptr<testsupport::TestCa> ca;
    testsupport::SigningKey publisher;
    std::string update;  // newer, signed by the publisher under `ca`

    Programs() {
        std::filesystem::create_directories(dir / "ca");
        ca = std::make_unique<testsupport::TestCa>(dir / "ca", "Quendle Test Release Root");
        publisher = ca->Issue(kPublisherSubject);
        update = Make("update.exe", newerVersion, &publisher);
    }

    // A copy of the starter at `version`, changed by `edit`, signed by `signer` when given.
    std::string Make(const std::string& name, const std::string& version,
                     const testsupport::SigningKey* signer,
                     const std::function<void(std::string&)>& edit = {}) {
        std::string bytes =
            testsupport::WithVersionText(ReadFile(running), currentVersion, version);
        if (edit)
            edit(bytes);
        const std::string path = dir / name;
        WriteFile(path + ".unsigned", bytes);
        if (signer == nullptr)
            std::filesystem::rename(path + ".unsigned", path);
        else
            testsupport::SignPe(*signer, path + ".unsigned", path);
        return path;
    }
};

Programs* programs = nullptr;

class WineSelfUpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (programs == nullptr)
            programs = new Programs;
    }
    static void TearDownTestSuite() {
        delete programs;
        programs = nullptr;
    }

    WineSelfUpdateTest() : programs_(*programs) {
        platform::Deployment base;
        base.cdnHost = "cdn.quendle.test";
        base.telemetryHost = "telemetry.quendle.test";
        deployment_ = server_.Routed(base);
        deployment_.codeSigningRoots = programs_.ca->certificate();
        starter_.WriteDeployment(deployment_);
    }

    std::string Program() const { return starter_.Program(); }

    // Starts the starter with the self-update held after `step`; the line it printed there, or
    // what it printed last when it never got there.
    std::unique_ptr<testsupport::BackgroundProcess> StartPausedAfter(
        int step, testsupport::ProcessOptions options, std::string& line) {
        options.environment["QUENDLE_TEST_SELF_UPDATE_PAUSE_AFTER_STEP"] = std::to_string(step);
        auto running = starter_.prefix().Start(Program(), {kUrl}, options);
        const std::string marker = "self-update paused after step " + std::to_string(step);
        do {
            line = running->ReadLine(std::chrono::seconds(60));
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        } while (!line.empty() && line != marker);
        return running;
    }

    std::string OldCopy() const { return starter_.ProgramFolder() + "/quendlegamestarter.e__"; }
    std::string NewDownload() const { return starter_.ProgramFolder() + "/quendlegamestarter.ex_"; }

    void Publish(const std::string& version, const std::string& programFile) {
        server_.PutFile(std::string(kStarterVersionPath).substr(1), version);
        server_.PutFile(std::string(kStarterProgramPath).substr(1), ReadFile(programFile));
    }

    // The three records of a game start (START, SELFUPDATE and the failed INIT, as nothing is
    // configured) from a starter of `version` that got kUrl.
    void ExpectGameStartReportedBy(const std::string& version) {
        std::vector<json> records;
        for (const auto& post :
             server_.WaitForRequests(kTelemetryPath, 3, std::chrono::seconds(60)))
            records.push_back(json::parse(post.body, nullptr, false));
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0]["data"]["action_code"], "START");
        for (const json& record : records) {
            EXPECT_EQ(record["data"]["add_params"]["version"], version) << record.dump();
            EXPECT_EQ(record["mid"], kMid);
            EXPECT_EQ(record["service_code"], "mygame");
        }
    }

    Programs& programs_;
    testsupport::FixtureServer server_;
    platform::Deployment deployment_;
    testsupport::WineStarter starter_;
};

TEST_F(WineSelfUpdateTest, ANewerSignedStarterTakesTheRunningOnesPlaceAndRunsTheCommand) {
    Publish(" " + programs_.newerVersion + "\r\n", programs_.update);
    const std::string before = ReadFile(Program());

    testsupport::ProcessResult result = starter_.Run({kUrl});
    EXPECT_EQ(result.exitCode, 1) << result.err;  // this run stopped for the new program

    // The new program got the command line unchanged, passed the instance lock and ran the
    // command; the old one sent nothing.
    ExpectGameStartReportedBy(programs_.newerVersion);
    EXPECT_TRUE(ReadFile(Program()) == ReadFile(programs_.update));
    EXPECT_FALSE(FileExists(NewDownload()));
    // The new program asked once more and found itself current.
    EXPECT_EQ(server_.RequestsTo(kStarterVersionPath).size(), 2u);

    // The old copy is removed by the next run: here the new program itself, as Wine lets a
    // running program's file go; on Windows a later run.
    if (FileExists(OldCopy())) {
        EXPECT_TRUE(ReadFile(OldCopy()) == before);
    }
    starter_.prefix().Stop();
    server_.ClearRequests();
    EXPECT_EQ(starter_.Run({kUrl}).exitCode, 0);
    ExpectGameStartReportedBy(programs_.newerVersion);
    EXPECT_FALSE(FileExists(OldCopy()));
}

// The old copy of an earlier update that cannot be deleted (read-only here; on Windows still
// running) keeps its name: the running program is never renamed over it, and the run goes on
// with the download left beside it.
TEST_F(WineSelfUpdateTest, AnOldCopyThatStaysStopsTheSwap) {
    WriteFile(OldCopy(), "an earlier starter");
    std::filesystem::permissions(OldCopy(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
    Publish(programs_.newerVersion, programs_.update);
    const std::string before = ReadFile(Program());

    testsupport::ProcessResult result = starter_.Run({kUrl});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectGameStartReportedBy(programs_.currentVersion);
    EXPECT_TRUE(ReadFile(Program()) == before);
    EXPECT_EQ(ReadFile(OldCopy()), "an earlier starter");
    EXPECT_TRUE(ReadFile(NewDownload()) == ReadFile(programs_.update));
}

#ifdef QUENDLE_TEST_HOOKS
// The running program is renamed away, and only then does the download take its name: Windows
// lets no file replace a running program.
TEST_F(WineSelfUpdateTest, TheRunningProgramMovesAsideBeforeTheNewOneTakesItsName) {
    const std::string before = ReadFile(Program());
    for (int step : {7, 8}) {
        SCOPED_TRACE("paused after step " + std::to_string(step));
        std::filesystem::remove(OldCopy());
        WriteFile(Program(), before);
        Publish(programs_.newerVersion, programs_.update);
        std::string line;
        auto running = StartPausedAfter(step, {}, line);
        ASSERT_EQ(line, "self-update paused after step " + std::to_string(step));

        EXPECT_TRUE(ReadFile(OldCopy()) == before);
        if (step == 7) {
            EXPECT_FALSE(FileExists(Program()));
            EXPECT_TRUE(ReadFile(NewDownload()) == ReadFile(programs_.update));
        } else {
            EXPECT_TRUE(ReadFile(Program()) == ReadFile(programs_.update));
            EXPECT_FALSE(FileExists(NewDownload()));
        }
        running.reset();
        starter_.prefix().Stop();
    }
}

// While the update pauses after checking its download, another program of the user tries to put
// an unsigned program in the download's place. Windows programs cannot: the checked file is held
// open, shared for reading only, until the new starter runs from it. A swap behind Wine's back
// (on the host, where Windows sharing does not reach) is caught before the rename: the name no
// longer leads to the file checked, so nothing is put in place.
TEST_F(WineSelfUpdateTest, TheCheckedDownloadIsTheProgramThatTakesThePlace) {
    const std::string intruder = programs_.Make("intruder.exe", programs_.newerVersion, nullptr);
    const std::string before = ReadFile(Program());
    const std::string folder = "C:\\QuendleGames\\";
    const std::string download = folder + "quendlegamestarter.ex_";
    const std::string copy = folder + "intruder.exe";
    struct Attempt {
        const char* who;
        std::function<void()> run;
        bool swapped;  // the name now leads to another file
    };
    const std::vector<Attempt> attempts = {
        {"Windows programs",
         [&] {
             for (const std::vector<std::string>& command :
                  std::vector<std::vector<std::string>>{{"/c", "copy", "/y", copy, download},
                                                        {"/c", "move", "/y", copy, download},
                                                        {"/c", "del", download},
                                                        {"/c", "ren", download, "moved.ex_"}}) {
                 starter_.prefix().Run("cmd", command);
                 EXPECT_TRUE(ReadFile(NewDownload()) == ReadFile(programs_.update)) << command[1];
                 EXPECT_TRUE(FileExists(starter_.HostPath(copy))) << command[1];
             }
         },
         false},
        {"the host", [&] { std::filesystem::rename(starter_.HostPath(copy), NewDownload()); },
         true},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.who);
        std::filesystem::remove(OldCopy());
        std::filesystem::remove(NewDownload());
        WriteFile(Program(), before);
        std::filesystem::copy_file(intruder, starter_.HostPath(copy),
                                   std::filesystem::copy_options::overwrite_existing);
        Publish(programs_.newerVersion, programs_.update);
        server_.ClearRequests();
        const std::string resume = starter_.prefix().ScratchFolder() + "/resume";
        std::filesystem::create_directories(starter_.prefix().ScratchFolder());
        std::filesystem::remove(resume);
        testsupport::ProcessOptions options;
        options.environment["QUENDLE_TEST_SELF_UPDATE_RESUME"] =
            testsupport::WinePrefix::WindowsPath(resume);
        std::string line;
        auto running = StartPausedAfter(6, options, line);
        ASSERT_EQ(line, "self-update paused after step 6");
        ASSERT_TRUE(ReadFile(NewDownload()) == ReadFile(programs_.update));

        attempt.run();
        WriteFile(resume, "");

        // A run that started the new program stops for it (1); one that kept the running
        // program goes on to the command (0).
        EXPECT_EQ(running->Wait(std::chrono::seconds(60)), attempt.swapped ? 0 : 1);
        const std::string started =
            attempt.swapped ? programs_.currentVersion : programs_.newerVersion;
        ExpectGameStartReportedBy(started);
        EXPECT_TRUE(ReadFile(Program()) == (attempt.swapped ? before : ReadFile(programs_.update)));
        running.reset();
        starter_.prefix().Stop();
    }
}
#endif

// Each download that is not a signed, newer starter of the published version for this machine
// is refused: the running program stays, the download goes, and the run goes on.
struct Refusal {
    const char* name;
    std::function<std::string(Programs&)> make;  // the published program
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

class WineSelfUpdateRefusalTest : public WineSelfUpdateTest,
                                  public ::testing::WithParamInterface<Refusal> {};

TEST_P(WineSelfUpdateRefusalTest, LeavesTheRunningStarter) {
    Publish(programs_.newerVersion, GetParam().make(programs_));
    const std::string before = ReadFile(Program());

    testsupport::ProcessResult result = starter_.Run({kUrl});

    EXPECT_EQ(result.exitCode, 0) << result.err;  // the run went on to the command
    ExpectGameStartReportedBy(programs_.currentVersion);
    EXPECT_FALSE(server_.RequestsTo(kStarterProgramPath).empty());  // it was fetched, then refused
    EXPECT_TRUE(ReadFile(Program()) == before);
    EXPECT_FALSE(FileExists(NewDownload()));
    EXPECT_FALSE(FileExists(OldCopy()));
}

std::function<std::string(Programs&)> Signed(const char* name,
                                             std::function<void(std::string&)> edit) {
    return [=](Programs& p) { return p.Make(name, p.newerVersion, &p.publisher, edit); };
}

std::function<void(std::string&)> Renamed(const std::string& from, const std::string& to) {
    return [=](std::string& bytes) { bytes = testsupport::WithVersionText(bytes, from, to); };
}

const Refusal kRefusals[] = {
    {"Unsigned", [](Programs& p) { return p.Make("unsigned.exe", p.newerVersion, nullptr); }},
    {"OtherSignerName",
     [](Programs& p) {
         const testsupport::SigningKey stranger = p.ca->Issue("/C=KR/O=Brisvale/CN=Brisvale Games");
         return p.Make("stranger.exe", p.newerVersion, &stranger);
     }},
    {"SignerUnderAnotherRoot",
     [](Programs& p) {
         std::filesystem::create_directories(p.dir / "other-ca");
         testsupport::TestCa other(p.dir / "other-ca", "Someone's Root");
         const testsupport::SigningKey impostor = other.Issue(kPublisherSubject);
         return p.Make("impostor.exe", p.newerVersion, &impostor);
     }},
    {"AlteredAfterSigning",
     [](Programs& p) {
         const std::string path = p.dir / "altered.exe";
         std::string bytes = ReadFile(p.update);
         // A byte of the DOS stub's message: covered by the signed digest, unused by Windows.
         bytes.at(bytes.find("This program")) = 't';
         WriteFile(path, bytes);
         return path;
     }},
    {"Dll", Signed("dll.exe",
                   [](std::string& bytes) {
                       bytes.at(CoffHeader(bytes) + 19) |= 0x20;  // IMAGE_FILE_DLL, 0x2000
                   })},
    {"OtherMachine",
     Signed("arm64.exe", [](std::string& bytes) { Poke16(bytes, CoffHeader(bytes), 0xaa64); })},
    {"OtherProductName",
     Signed("other-product.exe", Renamed(std::string("QuendleGameStarter\0", 19),
                                         std::string("QuendleGameStartex\0", 19)))},
    {"OtherInternalName", Signed("other-internal-name.exe",
                                 Renamed("QuendleGameStarter.exe", "QuendleGameStarter.dll"))},
    {"OlderStarterUnderANewerText",
     [](Programs& p) {
         return p.Make("older.exe", "0" + p.currentVersion.substr(1), &p.publisher);
     }},
    {"VersionOtherThanThePublishedText",
     [](Programs& p) {
         return p.Make("eight.exe", "8" + p.currentVersion.substr(1), &p.publisher);
     }},
};

INSTANTIATE_TEST_SUITE_P(Downloads, WineSelfUpdateRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
