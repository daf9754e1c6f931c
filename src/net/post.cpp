/*
 * Sends POST requests for the form and action-log operations. PostSettings splits the address,
 * turns a header text into header lines and attaches the body, and FetchAnswer runs the exchange
 * with an answer cap of 260. HeaderLines drops blank lines and AddCoalesced merges repeated header
 * names, so the trailing CR-LF pairs of the default header texts leave a single Content-type line.
 * Each operation runs under Guarded, so an exception becomes a result code.
 */
#include "net/answer.h"
#include "net/http.h"
#include "platform/deployment.h"
#include "platform/text.h"

namespace {

constexpr size_t kAnswerLimit = 260;
const char kFormHeaders[] = "Content-type: application/x-www-form-urlencoded\r\n\r\n\r\n";
const char kJsonHeaders[] = "Content-type: application/json\r\n\r\n\r\n";
const char kTelemetryPath[] = "/api/v1/prod/json";

// Adds a header line; a repeated name joins the earlier line's value after a semicolon.
void AddCoalesced(std::vector<std::string>& lines, const std::string& line) {
    // A line without ':' is never merged: its whole trimmed text becomes the name, but the check
    // below needs a colon. E.g. "Accept: a" then "Accept:  b" leaves "Accept: a; b".
    const size_t colon = line.find(':');
    const std::string name = platform::Trim(line.substr(0, colon));
    for (std::string& earlier : lines) {
        if (colon != std::string::npos &&
            platform::EqualsNoCase(platform::Trim(earlier.substr(0, earlier.find(':'))), name)) {
            earlier += "; " + platform::TrimLeft(line.substr(colon + 1));
            return;
        }
    }
    lines.push_back(line);
}

// The lines of a header text ("\r\n"-separated; blank lines carry nothing).
std::vector<std::string> HeaderLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // substr with npos takes the rest, so a last line without a line end is kept.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        // Lines may end in CR-LF or in a bare LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!platform::Trim(line).empty())
            AddCoalesced(lines, line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

net::RequestSettings PostSettings(const std::string& agent, bool https, const std::string& hostPath,
                                  const std::string& headerText, std::string body) {
    net::HostPath target = net::SplitHostPath(hostPath, "");
    net::RequestSettings settings;
    settings.agent = agent;
    settings.https = https;
    settings.host = target.host;
    settings.path = target.path;
    settings.headers = HeaderLines(headerText);
    settings.postBody = std::move(body);
    return settings;
}

}  // namespace

HttpResult HttpPostForm(int useHttps, std::string& out, const std::string& hostPath,
                        const std::string& body, const std::string& extraHeaders) {
    return net::Guarded([&]() -> HttpResult {
        // Any nonzero useHttps selects HTTPS, but only 1 also percent-encodes the body's non-ASCII
        // bytes; e.g. 2 sends HTTPS with the body as given. An empty extraHeaders falls back to
        // the form content type.
        net::RequestSettings settings =
            PostSettings("QuendleGameStarter", useHttps != 0, hostPath,
                         extraHeaders.empty() ? kFormHeaders : extraHeaders,
                         useHttps == 1 ? UrlEncodeUtf8(body) : body);
        return net::FetchAnswer(settings, kAnswerLimit, out);
    });
}

HttpResult PostActionLog(int, const std::string& jsonText, std::string& answer) {
    return net::Guarded([&]() -> HttpResult {
        // The first argument is ignored: the log always goes over HTTPS to the deployment's
        // telemetry host as JSON, with its non-ASCII bytes encoded.
        net::RequestSettings settings =
            PostSettings("BVQUILLET_LAUNCHER", true,
                         platform::CurrentDeployment().telemetryHost + kTelemetryPath, kJsonHeaders,
                         UrlEncodeUtf8(jsonText));
        // A telemetry host that does not answer fails within about a second per phase.
        settings.shortTimeouts = true;
        return net::FetchAnswer(settings, kAnswerLimit, answer);
    });
}
