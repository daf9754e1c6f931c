/*
 * Fetches a text document with a no-cache GET, passing a cap of 26000 to FetchAnswer, and returns
 * 2 when the answer contains "<html".
 */
#include "net/answer.h"
#include "net/http.h"
#include "platform/text.h"

namespace {
constexpr size_t kTextLimit = 26000;
constexpr HttpResult kHtmlPage = 2;
}  // namespace

HttpResult HttpGetText(std::string& out, int useHttps, const std::string& hostPath,
                       const std::string& pathSuffix) {
    return net::Guarded([&]() -> HttpResult {
        net::RequestSettings settings = net::NoCacheGet(useHttps == 1, hostPath, pathSuffix);
        // A transport failure returns its code; on an HTML answer out still holds the page text.
        if (HttpResult result = net::FetchAnswer(settings, kTextLimit, out))
            return result;
        // An error or portal page came instead of the document.
        return platform::Contains(out, "<html") ? kHtmlPage : 0;
    });
}
