/*
 * Checks that SelfUpdatePathsFor, given the running program's path, returns that path unchanged,
 * its folder, and two sibling names ending ".e__" (the old copy) and ".ex_" (the new download),
 * using backslashes on Windows and slashes elsewhere. The folder keeps its separator when the
 * program sits at a root, as "C:\\" and "/" show. The cases also show that ".exe" is dropped from
 * the file name even mid-name ("x.exeb" gives "xb.e__") but never from the folder ("/games.exe").
 */
#include <gtest/gtest.h>

#include "integrity/self_update.h"

// The names an update passes through lie beside the running program, in the system's own path
// syntax.
TEST(SelfUpdatePathsTest, NamesBesideTheRunningProgram) {
    // One row per program path: the three derived paths expected for it, each printed with the
    // path when it differs.
    struct Case {
        const char* running;
        const char* folder;
        const char* oldCopy;
        const char* newDownload;
    } cases[] = {
#ifdef _WIN32
        {"C:\\QuendleGames\\quendlegamestarter.exe", "C:\\QuendleGames",
         "C:\\QuendleGames\\quendlegamestarter.e__", "C:\\QuendleGames\\quendlegamestarter.ex_"},
        {"D:\\Apps\\Starter.exe", "D:\\Apps", "D:\\Apps\\Starter.e__", "D:\\Apps\\Starter.ex_"},
        {"C:\\a.exe\\x.exe.exe", "C:\\a.exe", "C:\\a.exe\\x.e__", "C:\\a.exe\\x.ex_"},
        {"C:\\Starter.exe", "C:\\", "C:\\Starter.e__", "C:\\Starter.ex_"},
        {"\\\\server\\share\\q\\s.exe", "\\\\server\\share\\q", "\\\\server\\share\\q\\s.e__",
         "\\\\server\\share\\q\\s.ex_"},
#else
        {"/opt/q/quendlegamestarter", "/opt/q", "/opt/q/quendlegamestarter.e__",
         "/opt/q/quendlegamestarter.ex_"},
        {"/d/Apps/Starter.exe", "/d/Apps", "/d/Apps/Starter.e__", "/d/Apps/Starter.ex_"},
        {"/a/x.exe.exe", "/a", "/a/x.e__", "/a/x.ex_"},
        {"/a/x.exeb", "/a", "/a/xb.e__", "/a/xb.ex_"},
        {"/games.exe/prog", "/games.exe", "/games.exe/prog.e__", "/games.exe/prog.ex_"},
        {"/prog", "/", "/prog.e__", "/prog.ex_"},
        // A backslash is part of a Linux file name.
        {"/a/b\\c", "/a", "/a/b\\c.e__", "/a/b\\c.ex_"},
#endif
    };
    for (const auto& c : cases) {
        SelfUpdatePaths paths = SelfUpdatePathsFor(c.running);
        EXPECT_EQ(paths.running, c.running);
        EXPECT_EQ(paths.folder, c.folder) << c.running;
        EXPECT_EQ(paths.oldCopy, c.oldCopy) << c.running;
        EXPECT_EQ(paths.newDownload, c.newDownload) << c.running;
    }
}
