#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/http.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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

TEST(TerminateProcessByImageNameTest, EndsTheProgramWithThatFileNameInAnyCase) {
    TempDir dir;
    const std::string name = "zploading-" + std::to_string(getpid()) + ".exe";
    std::filesystem::copy_file("/bin/sleep", dir / name);
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    testsupport::BackgroundProcess loading(dir / name, {"60"});
    testsupport::BackgroundProcess other("/bin/sleep", {"60"});

    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    TerminateProcessByImageName("/some/other/folder/" + upper);

    EXPECT_TRUE(loading.Wait(std::chrono::seconds(10)).has_value());
    EXPECT_FALSE(other.Wait(std::chrono::milliseconds(100)).has_value());
}

}  // namespace
