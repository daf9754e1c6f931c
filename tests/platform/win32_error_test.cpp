#include "platform/win32_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace platform;

TEST(Win32ErrorTest, ErrnoValuesMapToWindowsNumbers) {
    struct Case {
        int errnoValue;
        uint32_t win32;
    } cases[] = {
        {0, 0},        {ENOENT, 2},   {ENOTDIR, 3},   {EACCES, 5},         {EPERM, 5},
        {EEXIST, 183}, {ENOSPC, 112}, {ENOEXEC, 193}, {ENAMETOOLONG, 206}, {ENETDOWN, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win32ErrorFromErrno(c.errnoValue), c.win32) << c.errnoValue;
}

TEST(Win32ErrorTest, LastErrorBelongsToTheThread) {
    // The threads take turns by an atomic step alone: thread start and join may call system
    // functions that change the caller's last error.
    std::atomic<int> step{0};
    std::thread other([&step] {
        EXPECT_EQ(GetLastError(), 0u);
        errno = ENOSPC;
        EXPECT_EQ(SetLastErrorFromErrno(), 112u);
        step = 1;
        while (step != 2) {
        }
        EXPECT_EQ(GetLastError(), 112u);
    });
    while (step != 1) {
    }
    SetLastError(5);
    EXPECT_EQ(GetLastError(), 5u);
    step = 2;
    other.join();
}
