#include "platform/win32_error.h"

#include <windows.h>

#include <cerrno>

namespace platform {

// The system keeps the last error per thread; the numbers are its own.
uint32_t GetLastError() {
    return ::GetLastError();
}

void SetLastError(uint32_t error) {
    ::SetLastError(error);
}

uint32_t SetLastErrorFromErrno() {
    const uint32_t error = Win32ErrorFromErrno(errno);
    ::SetLastError(error);
    return error;
}

}  // namespace platform
