#pragma once
// Windows system error numbers. They reach telemetry texts and messages that operators read,
// so they keep their Windows values.
#include <cstdint>

namespace platform {

enum Win32Error : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidData = 13,
    kErrorNotSameDevice = 17,
    kErrorWriteProtect = 19,
    kErrorReadFault = 30,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorDirNotEmpty = 145,
    kErrorBusy = 170,
    kErrorAlreadyExists = 183,
    kErrorBadExeFormat = 193,
    kErrorFilenameExcedRange = 206,
    kErrorFileTooLarge = 223,
    kStillActive = 259,
    kErrorIoDevice = 1117,
    kErrorTimeout = 1460,
    kErrorCantResolveFilename = 1921,
};

// The Windows number for an errno value; unknown values give ERROR_GEN_FAILURE.
uint32_t Win32ErrorFromErrno(int errnoValue);

// The calling thread's last error, as the Windows functions leave it.
uint32_t GetLastError();
void SetLastError(uint32_t error);
// Sets the last error from errno and returns it.
uint32_t SetLastErrorFromErrno();

}  // namespace platform
