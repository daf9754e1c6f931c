// Runs that end half-way, full disks, file-size limits and folders that cannot be written: a
// file only ever counts as present once it arrived whole, and the next run completes the work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "startflow/game_start_fixture.h"

using gamestart::MessageText;
using gamestart::Step;
using gamestart::Steps;

namespace {

using namespace std::chrono_literals;

// The launch URL every run in this file starts with; its Game.exe field is the program named in
// the text ProgramFailure builds.
constexpr const char* kUrl = "quendlegamestarter://mygame|real|Game.exe|ENC|m01|web|ch1";
const std::string kProgramUrl = "downloads.quendle.test/games/launcher/Launcher.exe";

// The steps of a run that went through every action without a failure, ending in a started
// program.
const std::vector<Step> kAllStepsDone = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                         {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};

// Names are sorted so comparisons do not depend on directory order;
// std::filesystem::directory_iterator throws if the folder does not exist.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A missing file reads as size 0, so callers can add the sizes of both possible names without
// checking which one exists.
uint64_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A tmpfs mounted over a test folder for the test's length.
class ScopedTmpfs {
public:
    // False when this process may not mount.
    bool Mount(const std::string& at, const std::string& options) {
        // When mounting is refused, at_ stays empty, so the destructor unmounts nothing.
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        at_ = at;
        return true;
    }
    bool MakeReadOnly() {
        // Only meaningful after a successful Mount, since it remounts at_.
        return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ScopedTmpfs() {
        // MNT_DETACH detaches the mount even while files on it are still open, so the test folder
        // is freed at the end of every test.
        if (!at_.empty())
            umount2(at_.c_str(), MNT_DETACH);
    }

private:
    std::string at_;
};

constexpr const char* kNoMount =
    "mounting a tmpfs is not permitted here (needs root with CAP_SYS_ADMIN, as in CI)";

class Interruption : public gamestart::GameStartTest {
public:
    using gamestart::GameStartTest::block_;
    using gamestart::GameStartTest::InstallFolder;
    using gamestart::GameStartTest::InstallProgram;
    using gamestart::GameStartTest::PublishFile;
    using gamestart::GameStartTest::PublishProgram;
    using gamestart::GameStartTest::RegisterInstallPath;
    using gamestart::GameStartTest::TempFolder;

protected:
    // The disk-full and file-size tests depend on this binary's size: one pads it to 3 MiB, the
    // other asserts it is over 1 MiB.
    std::string Program() const { return testsupport::ReadFile(QUENDLE_FAKE_GAME_BINARY); }

    // The description of a failed game-program download.
    static std::string ProgramFailure(uint32_t code) {
        // The result text is compared whole, trailing blank included, so this must match the
        // starter's wording character for character.
        return "Failed to Game.exe downlaod. (ErrorCode = " + std::to_string(code) +
               ", URL = " + kProgramUrl + ") ";
    }
};

// Where a download is cut short by ending the starter.
struct KillCase {
    const char* name;
    // Runs before the configuration is published and registers or publishes whatever the case's
    // route needs.
    std::function<void(Interruption&)> arrange;
    const char* servedPath;                           // under the download host's /games/
    std::function<std::string(Interruption&)> local;  // where the file lands
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledMidDownload : public Interruption, public ::testing::WithParamInterface<KillCase> {};

const KillCase kKillCases[] = {
    {"GameProgram",
     [](Interruption& t) {
         t.RegisterInstallPath(t.InstallFolder());
         t.PublishProgram("launcher/Launcher.exe");
     },
     "launcher/Launcher.exe", [](Interruption& t) { return t.InstallFolder() + "/Game.exe"; }},
    {"CheckFilesEntry",
     [](Interruption& t) {
         t.block_["CheckFiles"] = {"levels.pak"};
         t.RegisterInstallPath(t.InstallFolder());
         t.InstallProgram("Game.exe");
         t.PublishProgram("launcher/Launcher.exe");
         // 2 << 20 is 2 MiB; at the test's 128 KiB/s the transfer takes about 16 seconds, which
         // leaves time to kill it part-way.
         t.PublishFile("launcher/levels.pak", std::string(2 << 20, 'L'));
     },
     "launcher/levels.pak", [](Interruption& t) { return t.InstallFolder() + "/levels.pak"; }},
    {"Installer", [](Interruption& t) { t.PublishProgram("setup/Setup.exe"); }, "setup/Setup.exe",
     [](Interruption& t) { return t.TempFolder() + "/Setup.exe"; }},
};

// Test names come out as Downloads/KilledMidDownload.TheNextRunDownloadsAgainAndStarts/GameProgram
// and so on.
INSTANTIATE_TEST_SUITE_P(Downloads, KilledMidDownload, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(KilledMidDownload, TheNextRunDownloadsAgainAndStarts) {
    const KillCase& c = GetParam();
    c.arrange(*this);
    const std::string local = c.local(*this);
    // The published bytes are read before any run so the finished file can be compared with them
    // afterwards.
    const std::string served = testsupport::ReadFile(server_.root() + "/games/" + c.servedPath);
    testsupport::Behaviour slow;
    // Throttling for up to 120 s keeps the transfer slow enough for the polling loop below to
    // catch it with only some bytes written.
    slow.throttleKiBPerSecond = 128;
    slow.throttleForMs = 120000;
    server_.SetBehaviour(std::string("/games/") + c.servedPath, slow);

    PublishConfiguration();
    {
        testsupport::BackgroundProcess starter(QUENDLE_STARTER_BINARY, {kUrl}, StarterOptions());
        // Killed once some bytes of the file are on the disk, under whichever name.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Polls every 20 ms for at most 30 s, adding both names because the partial data may sit
        // under either.
        while (SizeOf(local) + SizeOf(local + ".part") == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(SizeOf(local) + SizeOf(local + ".part"), 0u) << "the download never started";
        // SIGKILL cannot be caught, so the starter gets no chance to tidy up; what is left is
        // exactly what a crash leaves.
        kill(starter.pid(), SIGKILL);
        // The killed process must be reaped before the second run starts, or both would write the
        // same files.
        ASSERT_TRUE(starter.Wait(10s).has_value());
    }
    EXPECT_FALSE(testsupport::FileExists(local)) << "a partial file under the final name";

    // Without clearing the throttle, the second run would crawl at 128 KiB/s as well.
    server_.ClearBehaviours();
    auto run = Run(kUrl);

    EXPECT_EQ(run.steps, Steps(kAllStepsDone));
    EXPECT_TRUE(run.messages.empty());
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print megabytes of file
    // contents.
    EXPECT_TRUE(testsupport::ReadFile(local) == served);
    EXPECT_FALSE(testsupport::FileExists(local + ".part"));
    EXPECT_EQ(StartedPrograms(1).size(), 1u);
}

TEST_F(Interruption, AFullDiskFailsWith112AndLeavesNothing) {
    ScopedTmpfs disk;
    // The tmpfs is capped at 1 MiB.
    if (!disk.Mount(InstallFolder(), "size=1m"))
        GTEST_SKIP() << kNoMount;
    RegisterInstallPath(InstallFolder());
    std::string program = Program();
    // 3 << 20 is 3145728 bytes, three times the tmpfs size, so the download has to run out of
    // space part-way.
    program.resize(3 << 20, '\0');
    PublishFile("launcher/Launcher.exe", program);

    auto run = Run(kUrl);

    EXPECT_EQ(run.steps,
              Steps({{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", ProgramFailure(112)}}));
    EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(22)});
    // Not even a .part file may remain on the full disk.
    EXPECT_TRUE(Listing(InstallFolder()).empty());
    EXPECT_TRUE(StartedPrograms(0).empty());
}

TEST_F(Interruption, AFileSizeLimitFailsTheWriteInsteadOfEndingTheRun) {
    RegisterInstallPath(InstallFolder());
    PublishProgram("launcher/Launcher.exe");
    // The program must exceed 1u << 20 = 1048576 bytes, the same limit passed to prlimit below, or
    // the limit would never be hit.
    ASSERT_GT(Program().size(), 1u << 20);
    const std::string limited = dir_ / "limited-starter";
    // prlimit sets RLIMIT_FSIZE; writing past it raises SIGXFSZ, whose default action ends the
    // process, so the starter passes only if that write fails as an error instead.
    testsupport::WriteFile(limited, std::string("#!/bin/sh\nexec prlimit --fsize=1048576 -- ") +
                                        QUENDLE_STARTER_BINARY + " \"$@\"\n");
    // The wrapper script has to be executable for Run to start it.
    std::filesystem::permissions(limited, std::filesystem::perms::owner_all);

    auto run = Run(kUrl, limited);

    EXPECT_FALSE(run.process.timedOut);
    EXPECT_NE(run.process.exitCode, -1) << "ended by a signal";
    EXPECT_EQ(run.steps,
              Steps({{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", ProgramFailure(223)}}));
    EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(22)});
    EXPECT_TRUE(Listing(InstallFolder()).empty());
}

// A folder that cannot be written fails the download with the folder's error and changes
// nothing in it.
struct ReadOnlyCase {
    const char* name;
    // Without an install path registered, the run takes the installer route and downloads
    // Setup.exe into the temporary folder.
    bool installed;                                    // the game route, else the installer's
    std::function<std::string(Interruption&)> folder;  // made read-only
    // action and resultCode are checked against the last step; message is the number passed to
    // MessageText.
    const char* action;
    const char* resultCode;
    int message;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadOnlyFolder : public Interruption, public ::testing::WithParamInterface<ReadOnlyCase> {};

const ReadOnlyCase kReadOnlyCases[] = {
    {"InstallFolder", true, [](Interruption& t) { return t.InstallFolder(); }, "PATCH", "A0050001",
     22},
    {"TemporaryFolder", false, [](Interruption& t) { return t.TempFolder(); }, "INSTALL",
     "A0040001", 21},
};

INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyFolder, ::testing::ValuesIn(kReadOnlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReadOnlyFolder, FailsWithItsMessageAndChangesNothing) {
    const ReadOnlyCase& c = GetParam();
    const std::string folder = c.folder(*this);
    if (c.installed)
        RegisterInstallPath(InstallFolder());
    PublishProgram("launcher/Launcher.exe");
    PublishProgram("setup/Setup.exe");
    // The private temporary folder exists once a run has made it; made here, as the user's own.
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // Root writes through permission bits, so it gets a read-only mount instead.
    ScopedTmpfs mounted;
    // Short-circuits for non-root, which never mounts; mode=0700 gives the mount the same
    // owner_all permissions set just above.
    if (geteuid() == 0 && !mounted.Mount(folder, "size=1m,mode=0700"))
        GTEST_SKIP() << kNoMount;
    // Written while the folder is still writable, so the test can later show it was left exactly
    // as it was.
    testsupport::WriteFile(folder + "/keep.txt", "kept");
    if (geteuid() == 0) {
        ASSERT_TRUE(mounted.MakeReadOnly());
    } else {
        // Read and execute only: the folder can be listed and entered, but no file can be created
        // in it.
        std::filesystem::permissions(
            folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }

    auto run = Run(kUrl);
    // Write permission is restored before any ASSERT can return early, so the fixture can still
    // remove the folder.
    if (geteuid() != 0)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

    // Guards the back() calls below against an empty step list.
    ASSERT_GE(run.steps.size(), 1u);
    EXPECT_EQ(run.steps.back().action, c.action);
    EXPECT_EQ(run.steps.back().result, c.resultCode);
    EXPECT_EQ(run.messages, std::vector<std::string>{MessageText(c.message)});
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(testsupport::ReadFile(folder + "/keep.txt"), "kept");
    EXPECT_TRUE(StartedPrograms(0).empty());
}

// Without the deployment's consent, a program that HTTPS cannot deliver is not taken over
// plain HTTP, where anyone on the path could hand out their own.
TEST_F(Interruption, ProgramsAreNotFetchedOverPlainHttpUnlessTheDeploymentAllowsIt) {
    struct Case {
        bool allowed;
        std::vector<Step> steps;
        size_t started;
    } cases[] = {
        {false, Steps({{"INIT"}, {"INSTALL"}, {"PATCH", "A0050001", ProgramFailure(500)}}), 0},
        {true, Steps(kAllStepsDone), 1},
    };
    RegisterInstallPath(InstallFolder());
    PublishProgram("launcher/Launcher.exe");
    // Only HTTPS requests for the launcher get status 500; a plain HTTP request for the same path
    // is still served.
    testsupport::Behaviour httpsRefused;
    httpsRefused.scheme = "https";
    httpsRefused.status = 500;
    server_.SetBehaviour("/games/launcher/Launcher.exe", httpsRefused);
    for (const Case& c : cases) {
        // The deployment setting is saved before each run, so each case's run sees its own value.
        deployment_.plainHttpDownloads = c.allowed;
        SaveDeployment();

        auto run = Run(kUrl);

        EXPECT_EQ(run.steps, c.steps) << c.allowed;
        EXPECT_EQ(StartedPrograms(c.started).size(), c.started) << c.allowed;
        bool plain = false;
        for (const auto& request : server_.Requests())
            plain = plain || request.scheme == "http";
        EXPECT_EQ(plain, c.allowed);
    }
}

}  // namespace
