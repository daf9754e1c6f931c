#pragma once
// WinHTTP error numbers. Transfer failures are reported with these values because they are
// printed in messages and sent in telemetry, where they must read as they always have.
#include <cstdint>

namespace net {

enum WinHttpError : uint32_t {
    kErrorWinHttpTimeout = 12002,
    kErrorWinHttpInvalidUrl = 12005,
    kErrorWinHttpNameNotResolved = 12007,
    kErrorWinHttpCannotConnect = 12029,
    kErrorWinHttpConnectionError = 12030,
    kErrorWinHttpHeaderNotFound = 12150,
    kErrorWinHttpInvalidServerResponse = 12152,
    kErrorWinHttpRedirectFailed = 12156,
    kErrorWinHttpSecureFailure = 12175,
};

// The number for a libcurl result code (CURLcode); 1 for failures without a counterpart.
uint32_t WinHttpErrorFromCurl(int curlCode);

}  // namespace net
