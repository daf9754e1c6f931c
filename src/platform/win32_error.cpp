/*
 * Translates errno values into Windows error numbers, so failures on every platform reach
 * telemetry with one set of numbers. Several errno values share a number, and any unlisted value,
 * for example ERANGE, becomes kErrorGenFailure (31).
 */
#include "platform/win32_error.h"

#include <cerrno>

namespace platform {

uint32_t Win32ErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
        // Zero maps to success, so setting the last error from a clear errno clears it.
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        // A folder opened as a file counts as denied access.
        case EISDIR:
            return kErrorAccessDenied;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EXDEV:
            return kErrorNotSameDevice;
        case EROFS:
            return kErrorWriteProtect;
        case ETXTBSY:
            return kErrorSharingViolation;
        case EOPNOTSUPP:
            return kErrorNotSupported;
        case EINVAL:
            return kErrorInvalidParameter;
        case EPIPE:
            return kErrorBrokenPipe;
        case ENOSPC:
#ifdef EDQUOT
        // This case exists only where the C library defines EDQUOT; an exceeded quota counts as a
        // full disk.
        case EDQUOT:
#endif
            return kErrorDiskFull;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EBUSY:
        case EAGAIN:
            return kErrorBusy;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOEXEC:
            return kErrorBadExeFormat;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EFBIG:
            return kErrorFileTooLarge;
        case EIO:
            return kErrorIoDevice;
        case ETIMEDOUT:
            return kErrorTimeout;
        case ELOOP:
            return kErrorCantResolveFilename;
        default:
            return kErrorGenFailure;
    }
}

}  // namespace platform
