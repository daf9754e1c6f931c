/*
 * Tests InstanceLock, a named lock kept in a file whose place InstanceLockPath chooses from the
 * environment. While one holder has a name, a second Acquire of that name reports kAlreadyHeld
 * until the first releases it. The file goes in the runtime folder, or else in a private state
 * folder. A lock file owned by another user, or an unusable folder, makes Acquire fail without
 * holding the lock.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/posix/instance_lock_path.h"
#include "platform/win32_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using platform::InstanceLock;

TEST(InstanceLockTest, SecondHolderIsRefusedUntilReleased) {
    testsupport::TempDir dir;
    // The lock file is put under XDG_RUNTIME_DIR, so pointing it at a fresh folder keeps runs
    // apart.
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    InstanceLock first, second;
    EXPECT_EQ(first.Acquire("__ZP_STARTER__"), InstanceLock::Outcome::kAcquired);
    EXPECT_EQ(second.Acquire("__ZP_STARTER__"), InstanceLock::Outcome::kAlreadyHeld);
    // A refused Acquire leaves the second object holding nothing.
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    EXPECT_EQ(second.Acquire("__ZP_STARTER__"), InstanceLock::Outcome::kAcquired);
    // The path is the runtime folder, then the name, then ".lock".
    EXPECT_EQ(platform::InstanceLockPath("n"), dir / "n.lock");
    unsetenv("XDG_RUNTIME_DIR");
}

// Without a runtime folder the lock lives in the user's state folder, never in a shared one.
TEST(InstanceLockTest, FallsBackToThePrivateStateFolder) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", std::nullopt);
    struct Case {
        std::optional<std::string> stateHome;
        std::string home;
        std::string folder;
    } cases[] = {
        {dir / "state", dir / "home1", dir / "state/quendlegamestarter"},
        {std::nullopt, dir / "home2", dir / "home2/.local/state/quendlegamestarter"},
        {"relative/state", dir / "home3", dir / "home3/.local/state/quendlegamestarter"},
    };
    // An absolute XDG_STATE_HOME is used as it is. Without one, or with a relative one, the base
    // is HOME/.local/state. The program's own subfolder is added in each case.
    for (const Case& c : cases) {
        env.Set("XDG_STATE_HOME", c.stateHome);
        env.Set("HOME", c.home);
        EXPECT_EQ(platform::InstanceLockPath("n"), c.folder + "/n.lock");
        InstanceLock first, second;
        EXPECT_EQ(first.Acquire("n"), InstanceLock::Outcome::kAcquired) << c.folder;
        EXPECT_EQ(second.Acquire("n"), InstanceLock::Outcome::kAlreadyHeld) << c.folder;
        struct stat info;
        ASSERT_EQ(stat(c.folder.c_str(), &info), 0);
        // The created folder must give group and others no access at all.
        EXPECT_EQ(info.st_mode & 077, 0u) << c.folder;
    }
}

TEST(InstanceLockTest, RefusesALockFileOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing the lock file to another user needs root";
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", dir.path());
    testsupport::WriteFile(dir / "n.lock", "");
    // Running as root, the test hands the lock file to a different owner before Acquire runs.
    ASSERT_EQ(chown((dir / "n.lock").c_str(), 65534, 65534), 0);

    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("n"), InstanceLock::Outcome::kFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(lock.IsHeld());
}

TEST(InstanceLockTest, UnusableFolderFailsWithoutClaimingTheLock) {
    setenv("XDG_RUNTIME_DIR", "/nonexistent-quendle-dir", 1);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("x"), InstanceLock::Outcome::kFailed);
    // Acquire fails and leaves its error code for GetLastError.
    EXPECT_EQ(platform::GetLastError(), 2u);
    unsetenv("XDG_RUNTIME_DIR");
}
