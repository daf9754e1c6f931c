/*
 * Tests two local helpers. EnsureDirectoryPath creates the folders leading to a file path, and
 * TerminateProcessByImageName ends processes according to the file they run. The second test
 * copies /bin/sleep under a per-process name to three places and starts several processes. It
 * waits through /proc until each one runs its copy, then checks that only those running the named
 * file ended.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "net/http.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// True once the process runs a program of its own rather than the test's copy of itself.
bool WaitUntilRunningItsFile(int pid) {
    // /proc/<pid>/exe points at the file the process runs; a freshly started child may still show
    // the test binary, hence the polling.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // Up to 1000 tries 10 ms apart, about ten seconds in all.
    for (int i = 0; i < 1000; ++i) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(exe, error);
        std::string name = target.filename().string();
        // Lower-cased so the upper-case copy also matches the prefix.
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // rfind from position 0 succeeds only when the name starts with the prefix.
        if (!error && name.rfind("zploading-", 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component counts as a file name and is never created; a doubled slash is accepted, a
// regular file in the way fails, and a bare name needs no folder.
TEST(EnsureDirectoryPathTest, CreatesEveryFolderButTheLastComponent) {
    TempDir dir;
    testsupport::WriteFile(dir / "file", "x");
    EXPECT_TRUE(EnsureDirectoryPath(dir / "a/b/c/Game.exe"));
    EXPECT_TRUE(IsFolder(dir / "a/b/c"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a/b/c/Game.exe"));
    EXPECT_TRUE(EnsureDirectoryPath(dir / "a/b/c/Game.exe"));  // all there already
    EXPECT_TRUE(EnsureDirectoryPath(dir / "a//d/Game.exe"));
    EXPECT_TRUE(IsFolder(dir / "a/d"));
    EXPECT_FALSE(EnsureDirectoryPath(dir / "file/sub/Game.exe"));  // a file in the way
    EXPECT_TRUE(EnsureDirectoryPath("Game.exe"));                  // no folder at all
}

// Only a program running that very file is ended: one of the same name, in any letter case,
// running another file is not.
TEST(TerminateProcessByImageNameTest, EndsOnlyTheProgramsRunningThatFile) {
    TempDir dir;
    // The pid makes the name unique to this test run, so no unrelated process matches.
    const std::string name = "zploading-" + std::to_string(getpid()) + ".exe";
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Three copies: the target file, the same name in another folder, and the upper-case name
    // there.
    for (const std::string& path :
         {dir / name, dir / ("other/" + name), dir / ("other/" + upper)}) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file("/bin/sleep", path);
        // owner_all gives the copy execute permission.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    testsupport::BackgroundProcess loading(dir / name, {"60"});
    testsupport::BackgroundProcess second(dir / name, {"60"});
    testsupport::BackgroundProcess sameName(dir / ("other/" + name), {"60"});
    testsupport::BackgroundProcess sameNameInUpperCase(dir / ("other/" + upper), {"60"});
    testsupport::BackgroundProcess other("/bin/sleep", {"60"});
    // Another user's program running the very file.
    chmod(dir.path().c_str(), 0755);
    // setpriv can only switch users when the test runs as root.
    const bool root = geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv");
    std::optional<testsupport::BackgroundProcess> otherUser;
    if (root) {
        otherUser.emplace("/usr/bin/setpriv",
                          std::vector<std::string>{"--reuid=65534", "--regid=65534",
                                                   "--clear-groups", dir / name, "60"});
    }
    for (const auto* process : {&loading, &second, &sameName, &sameNameInUpperCase}) {
        ASSERT_TRUE(WaitUntilRunningItsFile(process->pid()));
    }
    if (otherUser) {
        ASSERT_TRUE(WaitUntilRunningItsFile(otherUser->pid()));
    }

    TerminateProcessByImageName(dir / name);

    // The two processes running the named file must end within ten seconds; the others must still
    // be running after 100 ms.
    EXPECT_TRUE(loading.Wait(std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(second.Wait(std::chrono::seconds(10)).has_value());
    EXPECT_FALSE(sameName.Wait(std::chrono::milliseconds(100)).has_value());
    EXPECT_FALSE(sameNameInUpperCase.Wait(std::chrono::milliseconds(100)).has_value());
    EXPECT_FALSE(other.Wait(std::chrono::milliseconds(100)).has_value());
    if (otherUser) {
        EXPECT_FALSE(otherUser->Wait(std::chrono::milliseconds(100)).has_value());
    }
}

}  // namespace
