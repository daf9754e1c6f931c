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
        net::HostPath target = net::SplitHostPath(hostPath, pathSuffix);
        net::RequestSettings settings;
        settings.agent = net::TickAgentName();
        settings.https = useHttps == 1;
        settings.host = target.host;
        settings.path = target.path;
        settings.headers = {"Cache-Control:no-cache"};
        if (HttpResult result = net::FetchAnswer(settings, kTextLimit, out))
            return result;
        // An error or portal page came instead of the document.
        return platform::Contains(out, "<html") ? kHtmlPage : 0;
    });
}
