#pragma once
// The request skeleton every operation shares: one libcurl easy handle per exchange, on the
// calling thread's kept connections when it has them, TLS 1.2 only, the deployment's routing and
// trust anchors, and the result convention.
#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "platform/win32_error.h"

namespace net {

// What ends an exchange that drags on. Past either limit it fails with the time-out code.
struct ExchangeLimits {
    // A text fetch, size query or post, from the start to the last byte.
    std::chrono::milliseconds whole{60000};
    // A file transfer that receives fewer than `slowBytesPerSecond` on average over `slowWindow`.
    uint32_t slowBytesPerSecond = 1024;
    std::chrono::milliseconds slowWindow{60000};
};
const ExchangeLimits& CurrentExchangeLimits();
// Replaces the limits for the exchanges that follow (tests shorten them).
void SetExchangeLimits(const ExchangeLimits& limits);

struct RequestSettings {
    std::string agent;
    bool https = false;
    std::string host;
    std::string path;                  // request path as split from the address
    std::vector<std::string> headers;  // header lines, sent exactly as given
    // A POST with this body; a GET without. A request with a body (the posts, one of them with a
    // token) follows no redirect to another host: the redirect's status is its result.
    std::optional<std::string> postBody;
    bool shortTimeouts = false;  // 1 s for resolving, connecting, sending, receiving
    // A file transfer: limited by its rate, not by its whole duration.
    bool fileTransfer = false;
};

struct Exchange {
    HttpResult result = 0;  // 0: status 200/206 and the body as far as the sink wanted it
    // The transfer failed after a 200/206 status had arrived; `result` holds the error.
    bool brokenInBody = false;
    int64_t contentLength = -1;  // of the final answer; -1 when it had none
    bool tooSlow = false;        // a file transfer ended below the rate limit
};

// Takes each piece of a 200/206 answer's body with the status; false ends the transfer there.
using BodySink = std::function<bool(long status, std::string_view piece)>;

// Runs one exchange. Bodies of other statuses never reach the sink.
Exchange PerformRequest(const RequestSettings& settings, const BodySink& sink);

// "QuendleGameStarter_<tick count as signed 32-bit>".
std::string TickAgentName();

// A GET of `hostPath` + `suffix` under the tick agent name with "Cache-Control:no-cache".
RequestSettings NoCacheGet(bool https, const std::string& hostPath, const std::string& suffix);

// Host and request path of an address "host/path": the host
// ends at the first '/'; `suffix` is appended to the path (GET operations pass the file name).
struct HostPath {
    std::string host;
    std::string path;
};
HostPath SplitHostPath(const std::string& hostPath, const std::string& suffix);

// One trace line on standard output.
#if defined(__GNUC__)
void HttpTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void HttpTrace(const char* format, ...);
#endif

// The trace of a transfer that broke off in the body: a wait for data that timed out, or a read
// that failed (the download's line has no line end).
void TraceBrokenBody(const Exchange& exchange, bool lineEnd);

// Runs an operation's body so that no exception leaves the transport.
template <typename Operation>
HttpResult Guarded(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        HttpTrace("Http Request is out of memory.\n");
        return platform::kErrorNotEnoughMemory;
    } catch (...) {
        return 1;
    }
}

}  // namespace net
