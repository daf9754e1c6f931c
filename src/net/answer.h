#pragma once
#include <cstddef>
#include <string>

#include "net/http_request.h"

namespace net {

// Runs the exchange and keeps the start of the answer: it reads until `limit` bytes or the end
// of the answer, whichever comes first, then ends the transfer. On success `out` receives the
// text (decoded as UTF-8); otherwise it is left alone.
HttpResult FetchAnswer(const RequestSettings& settings, size_t limit, std::string& out);

}  // namespace net
