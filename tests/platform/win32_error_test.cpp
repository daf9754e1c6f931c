#include "platform/win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace platform;

TEST(Win32ErrorTest, ErrnoValuesMapToWindowsNumbers) {
    struct Case {
        int errnoValue;
        uint32_t win32;
    } cases[] = {
        {0, 0},        {ENOENT, 2},   {ENOTDIR, 3},   {EACCES, 5},         {EPERM, 5},
        {EEXIST, 183}, {ENOSPC, 112}, {ENOEXEC, 193}, {ENAMETOOLONG, 206}, {EHOSTDOWN, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win32ErrorFromErrno(c.errnoValue), c.win32) << c.errnoValue;
}

TEST(Win32ErrorTest, LastErrorBelongsToTheThread) {
    SetLastError(5);
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        errno = ENOSPC;
        EXPECT_EQ(SetLastErrorFromErrno(), 112u);
    }).join();
    EXPECT_EQ(GetLastError(), 5u);
}
