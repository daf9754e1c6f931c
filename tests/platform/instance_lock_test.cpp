#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/posix/instance_lock_path.h"
#include "platform/win32_error.h"
#include "support/temp_dir.h"

using platform::InstanceLock;

TEST(InstanceLockTest, SecondHolderIsRefusedUntilReleased) {
    testsupport::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    InstanceLock first, second;
    EXPECT_EQ(first.Acquire("__ZP_STARTER__"), InstanceLock::Outcome::kAcquired);
    EXPECT_EQ(second.Acquire("__ZP_STARTER__"), InstanceLock::Outcome::kAlreadyHeld);
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    EXPECT_EQ(second.Acquire("__ZP_STARTER__"), InstanceLock::Outcome::kAcquired);
    EXPECT_EQ(platform::InstanceLockPath("n"), dir / "n.lock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::InstanceLockPath("n"), "/tmp/n-" + std::to_string(getuid()) + ".lock");
}

TEST(InstanceLockTest, UnusableFolderFailsWithoutClaimingTheLock) {
    setenv("XDG_RUNTIME_DIR", "/nonexistent-quendle-dir", 1);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire("x"), InstanceLock::Outcome::kFailed);
    EXPECT_EQ(platform::GetLastError(), 2u);
    unsetenv("XDG_RUNTIME_DIR");
}
