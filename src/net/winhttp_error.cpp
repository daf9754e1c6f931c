/*
 * Translates libcurl result codes into the WinHTTP numbers the program reports, by a linear search
 * of a fixed pair table. Several libcurl codes share one number, e.g. every certificate or
 * handshake problem becomes 12175, so the libcurl code cannot be recovered from the result. Out of
 * memory is the one entry that maps to the platform's error number instead.
 */
#include "net/winhttp_error.h"

#include <curl/curl.h>

#include <utility>

#include "platform/win32_error.h"

namespace net {

namespace {

// Each libcurl code appears once; since the first match wins, a repeated key would never be
// reached.
constexpr std::pair<CURLcode, uint32_t> kCurlToWinHttp[] = {
    {CURLE_URL_MALFORMAT, kErrorWinHttpInvalidUrl},
    {CURLE_COULDNT_RESOLVE_PROXY, kErrorWinHttpNameNotResolved},
    {CURLE_COULDNT_RESOLVE_HOST, kErrorWinHttpNameNotResolved},
    {CURLE_COULDNT_CONNECT, kErrorWinHttpCannotConnect},
    {CURLE_OPERATION_TIMEDOUT, kErrorWinHttpTimeout},
    {CURLE_SSL_CONNECT_ERROR, kErrorWinHttpSecureFailure},
    {CURLE_PEER_FAILED_VERIFICATION, kErrorWinHttpSecureFailure},
    {CURLE_SSL_CERTPROBLEM, kErrorWinHttpSecureFailure},
    {CURLE_SSL_CIPHER, kErrorWinHttpSecureFailure},
    {CURLE_SSL_CACERT_BADFILE, kErrorWinHttpSecureFailure},
    {CURLE_SSL_ISSUER_ERROR, kErrorWinHttpSecureFailure},
    {CURLE_SSL_CRL_BADFILE, kErrorWinHttpSecureFailure},
    {CURLE_SSL_INVALIDCERTSTATUS, kErrorWinHttpSecureFailure},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, kErrorWinHttpSecureFailure},
    {CURLE_SSL_SHUTDOWN_FAILED, kErrorWinHttpConnectionError},
    {CURLE_SEND_ERROR, kErrorWinHttpConnectionError},
    {CURLE_RECV_ERROR, kErrorWinHttpConnectionError},
    {CURLE_PARTIAL_FILE, kErrorWinHttpConnectionError},
    {CURLE_GOT_NOTHING, kErrorWinHttpConnectionError},
    {CURLE_WEIRD_SERVER_REPLY, kErrorWinHttpInvalidServerResponse},
    {CURLE_HTTP2, kErrorWinHttpInvalidServerResponse},
    {CURLE_HTTP2_STREAM, kErrorWinHttpInvalidServerResponse},
    {CURLE_BAD_CONTENT_ENCODING, kErrorWinHttpInvalidServerResponse},
    {CURLE_TOO_MANY_REDIRECTS, kErrorWinHttpRedirectFailed},
    // A redirect to a scheme the request may not follow (HTTPS to HTTP).
    {CURLE_UNSUPPORTED_PROTOCOL, kErrorWinHttpRedirectFailed},
    {CURLE_OUT_OF_MEMORY, platform::kErrorNotEnoughMemory},
};

}  // namespace

// Each CURLcode key is compared against the plain int. E.g. CURLE_COULDNT_RESOLVE_HOST gives
// 12007, while CURLE_OK (0) and any code not listed give 1.
uint32_t WinHttpErrorFromCurl(int curlCode) {
    for (const auto& [curl, winHttp] : kCurlToWinHttp) {
        if (curl == curlCode)
            return winHttp;
    }
    return 1;
}

}  // namespace net
