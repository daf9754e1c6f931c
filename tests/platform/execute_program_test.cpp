/*
 * Tests ExecuteProgram and ExecuteOpenedProgram by starting a copy of a fake game. When run, the
 * fake game writes a JSON line describing its arguments, working folder, session and open
 * descriptors to the file named by QUENDLE_FAKE_GAME_LOG. The fixture sets that variable and saves
 * the working folder in SetUp, and TearDown undoes both, so a test may chdir freely. Each start is
 * checked by polling the log through WaitForRecord. Each failure is checked through the
 * Windows-style error number that platform::GetLastError reports.
 */
#include "platform/execute_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/folder.h"
#include "platform/win32_error.h"
#include "support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The fake game's record of its start, once it has written one.
nlohmann::json WaitForRecord(const std::string& log) {
    // Polls up to 1000 times at 10 ms, about ten seconds, and parses only the first complete line.
    // nullptr means no line appeared in time, which callers assert against.
    for (int i = 0; i < 1000; ++i) {
        std::string text = ReadFile(log);
        if (text.find('\n') != std::string::npos)
            return nlohmann::json::parse(text.substr(0, text.find('\n')));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

class ExecuteProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any start, since the started program writes its record to the file this
        // names.
        setenv("QUENDLE_FAKE_GAME_LOG", log_.c_str(), 1);
        // getcwd returns nullptr when the path does not fit in the 4096 bytes, which the assertion
        // reports.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
    }
    void TearDown() override {
        unsetenv("QUENDLE_FAKE_GAME_LOG");
        // Restoring the saved folder matters because a test changes the process's working folder
        // with chdir.
        ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
    }

    // A copy of the fake game as a download leaves it: no execute permission.
    std::string DownloadedGame(const std::string& relative) {
        std::string path = dir_ / relative;
        // Parent folders are made so that nested names such as "Program Files/My Game/game.exe"
        // work.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(QUENDLE_FAKE_GAME_BINARY, path);
        // Mode 0644 means ExecuteProgram itself must add the execute permission before the program
        // can start.
        chmod(path.c_str(), 0644);
        return path;
    }

    TempDir dir_;
    // Declared after dir_, so member order builds dir_ first and log_ can be derived from its
    // path.
    std::string log_ = dir_ / "record.log";
    std::string savedCwd_;
};

}  // namespace

TEST_F(ExecuteProgramTest, StartsDetachedWithWindowsArgumentsInTheCurrentFolder) {
    const std::string game = DownloadedGame("Program Files/My Game/game.exe");
    // The game's working folder is expected to be the starter's current folder, so the test moves
    // there first.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // A descriptor that would leak into the program without close-on-exec.
    int leaky = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 3);

    // Windows command-line quoting applies. Quotes group words, and backslash-quote gives a
    // literal quote. Backslashes not followed by a quote stay as written, so a\\b keeps both. A
    // pair of backslashes before a closing quote gives one, so "c\\" becomes c\.
    int started = ExecuteProgram(game, R"(-q "two words" say\"hi a\\b "c\\" -env=x)");
    // The descriptor is closed only after the start, so it was open while the program began; the
    // fds check below shows the program did not inherit it.
    close(leaky);
    ASSERT_EQ(started, 1);

    nlohmann::json record = WaitForRecord(log_);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["argv"],
              nlohmann::json({game, "-q", "two words", "say\"hi", "a\\\\b", "c\\", "-env=x"}));
    EXPECT_EQ(record["cwd"], dir_.path());
    // sessionLeader true shows the program runs in a session of its own, detached from the
    // starter.
    EXPECT_EQ(record["sessionLeader"], true);
    // Only descriptors 0 to 2 are open in the program, each on /dev/null.
    EXPECT_EQ(record["fds"],
              nlohmann::json({{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
}

TEST_F(ExecuteProgramTest, EmptyArgumentsGiveTheProgramNameAlone) {
    const std::string game = DownloadedGame("game.exe");
    ASSERT_EQ(ExecuteProgram(game, ""), 1);
    nlohmann::json record = WaitForRecord(log_);
    EXPECT_EQ(record["argv"], nlohmann::json({game}));
}

TEST_F(ExecuteProgramTest, FailuresLeaveTheWindowsErrorNumber) {
    WriteFile(dir_ / "garbage.exe", "MZ this is not a program\n");
    WriteFile(dir_ / "script-without-interpreter", "echo hi\n");
    chmod((dir_ / "garbage.exe").c_str(), 0755);
    chmod((dir_ / "script-without-interpreter").c_str(), 0755);
    // Only a whole ELF program gains the execute permission: a file that lacks it, a script
    // included, is not started and keeps its mode.
    WriteFile(dir_ / "uninstall.sh", "#!/bin/sh\necho started >\"$0.ran\"\n");
    WriteFile(dir_ / "a.dat", "level=3\n");
    chmod((dir_ / "uninstall.sh").c_str(), 0644);
    chmod((dir_ / "a.dat").c_str(), 0644);
    std::filesystem::create_directories(dir_ / "folder.exe");
    struct Case {
        std::string path;
        uint32_t error;
    } cases[] = {
        {dir_ / "missing.exe", platform::kErrorFileNotFound},
        {dir_ / "folder.exe", platform::kErrorAccessDenied},
        {dir_ / "garbage.exe", platform::kErrorBadExeFormat},
        {dir_ / "script-without-interpreter", platform::kErrorBadExeFormat},
        {dir_ / "uninstall.sh", platform::kErrorAccessDenied},
        {dir_ / "a.dat", platform::kErrorAccessDenied},
    };
    for (const auto& c : cases) {
        // The error is cleared first so each check sees the number this call left.
        platform::SetLastError(0);
        EXPECT_EQ(ExecuteProgram(c.path, "-x"), 0) << c.path;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
    struct stat info;
    // The refused files keep mode 0644: no execute bit was added to them.
    for (const char* name : {"uninstall.sh", "a.dat"}) {
        ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    }
    // The wait gives a wrongly started script time to write its .ran file before its absence is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(testsupport::FileExists(dir_ / "uninstall.sh.ran"));
}

// The longest command line is the Windows one, counted in UTF-16 units with its terminator.
TEST_F(ExecuteProgramTest, CommandLinesBeyondTheWindowsLimitAreRefused) {
    // For a 20-byte path, room is 32767 - 1 - 20 - 3 = 32743 argument units.
    const std::string game = DownloadedGame("game.exe");
    // "\"<game>\" " takes the path, two quotes and a blank.
    const size_t room = 32767 - 1 - game.size() - 3;
    // U+1F600 takes two UTF-16 units in four bytes; U+D55C one unit in three.
    const std::string wide = "\xF0\x9F\x98\x80";
    const std::string hangul = "\xED\x95\x9C";
    struct Case {
        std::string arguments;
        int started;
    } cases[] = {
        {std::string(room + 1, 'a'), 0},
        {std::string(room - 1, 'a') + wide, 0},
        {std::string(room - 1, 'a') + hangul, 1},
        {std::string(room, 'a'), 1},
    };
    // room + 1 'a's exceed the limit by one unit. room - 1 'a's plus the four-byte character make
    // room + 1 units and are refused. Plus the three-byte character they make room units and
    // start, though that is room + 2 bytes, so units are counted, not bytes.
    for (const Case& c : cases) {
        std::filesystem::remove(log_);
        platform::SetLastError(0);
        EXPECT_EQ(ExecuteProgram(game, c.arguments), c.started) << c.arguments.size();
        if (c.started == 0) {
            // A refusal leaves error number 206 and starts nothing: no log appears within 200 ms.
            EXPECT_EQ(platform::GetLastError(), 206u);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(std::filesystem::exists(log_));
        } else {
            // An accepted line arrives as one argument, since it holds no blanks or quotes.
            EXPECT_EQ(WaitForRecord(log_)["argv"][1], c.arguments);
        }
    }
}

// The program held open is the one that starts, whatever its name names by then; it starts
// detached as ExecuteProgram starts one, and keeps no descriptor of the starter's.
TEST_F(ExecuteProgramTest, AnOpenedProgramStartsThroughItsHandleWhateverItsNameNamesNow) {
    const std::string game = DownloadedGame("game.exe");
    const std::string ran = dir_ / "script.ran";
    WriteFile(dir_ / "setup.sh", "#!/bin/sh\necho \"$1\" >'" + ran + "'\n");
    chmod((dir_ / "setup.sh").c_str(), 0755);
    const std::string intruder = dir_ / "intruder.ran";
    for (const std::string& path : {game, dir_ / "setup.sh"}) {
        platform::OpenedFile program;
        // Open returns 0 on success; the handle is taken before the name is replaced.
        ASSERT_EQ(program.Open(path), 0u);
        // Swapped by name after the open, as another user who may write the folder could.
        WriteFile(dir_ / "swap", "#!/bin/sh\ntouch '" + intruder + "'\n");
        chmod((dir_ / "swap").c_str(), 0755);
        // rename replaces the directory entry, so path now names the swap script while program
        // still refers to the original file.
        std::filesystem::rename(dir_ / "swap", path);
        EXPECT_EQ(ExecuteOpenedProgram(program, "first second"), 1) << path;
    }
    nlohmann::json record = WaitForRecord(log_);
    ASSERT_FALSE(record.is_null());
    // argv[0] is still the path string, though the file at that name is now the swap script; the
    // record proves the held game ran.
    EXPECT_EQ(record["argv"], nlohmann::json({game, "first", "second"}));
    EXPECT_EQ(record["sessionLeader"], true);
    EXPECT_EQ(record["fds"],
              nlohmann::json({{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
    // Polls up to about ten seconds for the script's output.
    for (int i = 0; i < 1000 && ReadFile(ran).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The script got "first" as its first argument, so the held script ran, and the intruder check
    // shows the swapped one never did.
    EXPECT_EQ(ReadFile(ran), "first\n");
    EXPECT_FALSE(testsupport::FileExists(intruder));
}

TEST_F(ExecuteProgramTest, AnOpenedProgramThatCannotStartLeavesTheWindowsErrorNumber) {
    WriteFile(dir_ / "garbage.exe", "MZ this is not a program\n");
    chmod((dir_ / "garbage.exe").c_str(), 0755);
    WriteFile(dir_ / "uninstall.sh", "#!/bin/sh\necho started >\"$0.ran\"\n");
    chmod((dir_ / "uninstall.sh").c_str(), 0644);
    struct Case {
        std::string path;
        uint32_t error;
    } cases[] = {
        {dir_ / "garbage.exe", platform::kErrorBadExeFormat},
        {dir_ / "uninstall.sh", platform::kErrorAccessDenied},  // a script gains no permission
    };
    for (const auto& c : cases) {
        platform::OpenedFile program;
        ASSERT_EQ(program.Open(c.path), 0u);
        platform::SetLastError(0);
        // Through a handle the same refusals hold: a file that is not a valid program gives bad
        // format, and a 0644 script gives access denied.
        EXPECT_EQ(ExecuteOpenedProgram(program, "-x"), 0) << c.path;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
}
