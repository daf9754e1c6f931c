/*
 * Collects the body into a buffer capped at `limit` and decodes it only when the exchange
 * succeeded.
 */
#include "net/answer.h"

#include "net/utf8.h"

namespace net {

HttpResult FetchAnswer(const RequestSettings& settings, size_t limit, std::string& out) {
    std::string answer;
    answer.reserve(limit);
    Exchange exchange = PerformRequest(settings, [&](long, std::string_view piece) {
        // The sink stops once the buffer is full, so the subtraction never wraps.
        answer.append(piece.substr(0, limit - answer.size()));
        return answer.size() < limit;
    });
    if (exchange.brokenInBody)
        TraceBrokenBody(exchange, true);
    if (exchange.result != 0)
        return exchange.result;
    out = DecodeUtf8(answer);
    return 0;
}

}  // namespace net
