/*
 * Keeps a per-thread Win32-style last error on POSIX, set directly or mapped from errno.
 */
#include "platform/win32_error.h"

#include <cerrno>

namespace platform {

namespace {
// thread_local, so each thread sees only the errors it set itself, starting at success.
thread_local uint32_t lastError = kErrorSuccess;
}

uint32_t GetLastError() {
    return lastError;
}

void SetLastError(uint32_t error) {
    lastError = error;
}

uint32_t SetLastErrorFromErrno() {
    lastError = Win32ErrorFromErrno(errno);
    return lastError;
}

}  // namespace platform
