/*
 * Learns a remote file's size from the Content-Length of a no-cache GET that refuses the body at
 * its first piece; size stays 0 on every failure.
 */
#include "net/http.h"
#include "net/http_request.h"
#include "net/winhttp_error.h"

HttpResult QueryRemoteFileSize(uint64_t& size, int useHttps, const std::string& hostPath,
                               const std::string& pathSuffix) {
    size = 0;
    return net::Guarded([&]() -> HttpResult {
        net::RequestSettings settings = net::NoCacheGet(useHttps == 1, hostPath, pathSuffix);
        // Only the headers matter: the transfer ends at the first piece of the body.
        net::Exchange exchange =
            net::PerformRequest(settings, [](long, std::string_view) { return false; });
        // A brokenInBody failure still had its 200/206 headers, so the length counts; any other
        // failure, another status included, returns its code. No Content-Length gives 12150.
        if (exchange.result != 0 && !exchange.brokenInBody)
            return exchange.result;
        if (exchange.contentLength < 0)
            return net::kErrorWinHttpHeaderNotFound;
        size = static_cast<uint64_t>(exchange.contentLength);
        return 0;
    });
}
