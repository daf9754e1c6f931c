// What every operation shares: the request it sends, TLS 1.2 with verification, routing, the
// error numbers of failed exchanges, redirects and the proxy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "net/http.h"
#include "net/winhttp_error.h"
#include "net_test_fixture.h"

namespace nettest {
namespace {

using testsupport::FixtureServer;
using testsupport::RecordedRequest;

// Lowercases each header name and sorts the list, so the comparison ignores case and order. Each
// entry of r.headers gives one name.
std::vector<std::string> HeaderNames(const RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "QuendleGameStarter_" and a signed 32-bit decimal number.
bool IsTickName(const std::string& agent) {
    const std::string prefix = "QuendleGameStarter_";
    if (agent.rfind(prefix, 0) != 0)
        return false;
    const std::string number = agent.substr(prefix.size());
    // A leading '-' is allowed and skipped by the digit check below.
    const size_t start = number.starts_with('-') ? 1 : 0;
    // A size equal to start rejects an empty number or a lone "-". Eleven characters fit
    // "-2147483648", and the limit keeps stoll from overflowing. For example, "99999999999" passes
    // this check but fails the range test.
    if (number.size() == start || number.size() > 11 ||
        number.find_first_not_of("0123456789", start) != std::string::npos) {
        return false;
    }
    const long long value = std::stoll(number);
    return value >= INT32_MIN && value <= INT32_MAX;
}

class RequestTest : public NetTest {};

TEST_F(RequestTest, EachOperationSendsExactlyItsHeadersOverTls12) {
    server.PutFile("live/a.bin", "0123456789");
    struct Case {
        std::string name;
        std::function<HttpResult()> call;
        std::string method, path, agent;
        // The exact lowercase list: any missing or extra header fails the case.
        std::vector<std::string> headers;  // names, sorted
        // Only these headers are compared by value. "Content-Length" "3" is the length of "a=1".
        std::vector<std::pair<std::string, std::string>> values;
    };
    std::string out;
    uint64_t size = 0;
    // A marker value: a case with this agent accepts any name IsTickName allows, instead of one
    // exact string.
    const std::string tick = "tick name";
    const Case cases[] = {
        {"size query",
         [&] { return QueryRemoteFileSize(size, 1, kCdn + "/live/", "a.bin"); },
         "GET",
         "/live/a.bin",
         tick,
         {"cache-control", "host", "user-agent"},
         {{"Cache-Control", "no-cache"}, {"Host", kCdn}}},
        {"text",
         [&] { return HttpGetText(out, 1, kCdn + "/live/", "a.bin"); },
         "GET",
         "/live/a.bin",
         tick,
         {"cache-control", "host", "user-agent"},
         {{"Cache-Control", "no-cache"}}},
        {"form post",
         [&] { return HttpPostForm(1, out, kCdn + "/pcspec/send/k?x=1", "a=1", ""); },
         "POST",
         "/pcspec/send/k?x=1",
         "QuendleGameStarter",
         {"content-length", "content-type", "host", "user-agent"},
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "3"}}},
        {"telemetry post",
         [&] { return PostActionLog(0, "{}", out); },
         "POST",
         "/api/v1/prod/json",
         "BVQUILLET_LAUNCHER",
         {"content-length", "content-type", "host", "user-agent"},
         {{"Content-Type", "application/json"}, {"Host", kTelemetry}}},
    };
    for (const Case& c : cases) {
        // Clearing first lets the size check count only this call's requests.
        server.ClearRequests();
        // ASSERT ends the whole test at the first failing case.
        ASSERT_EQ(c.call(), 0u) << c.name;
        std::vector<RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const RecordedRequest& r = requests[0];
        EXPECT_EQ(r.scheme, "https") << c.name;
        EXPECT_EQ(r.tlsVersion, "TLSv1.2") << c.name;
        EXPECT_EQ(r.method, c.method) << c.name;
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(HeaderNames(r), c.headers) << c.name;
        const std::string agent = r.Header("User-Agent").value_or("");
        EXPECT_TRUE(c.agent == tick ? IsTickName(agent) : agent == c.agent)
            << c.name << ": " << agent;
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(r.Header(name), value) << c.name;
    }
}

// The first request learns the size without a Range header. For the 10-byte file, the second asks
// for the inclusive range bytes=0-9.
TEST_F(RequestTest, DownloadAsksForTheSizeThenForTheRange) {
    server.PutFile("live/a.bin", "0123456789");
    ASSERT_EQ(DownloadFile(0, kCdn + "/live/", "a.bin", Local("a.bin"), 0), 0u);
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(HeaderNames(requests[0]),
              (std::vector<std::string>{"cache-control", "host", "user-agent"}));
    EXPECT_EQ(HeaderNames(requests[1]),
              (std::vector<std::string>{"cache-control", "host", "range", "user-agent"}));
    EXPECT_EQ(requests[1].Header("Range"), "bytes=0-9");
    EXPECT_EQ(requests[1].tlsVersion, "TLSv1.2");
}

// Without a '/', only the suffix is sent. With one, the suffix is appended and spaces and UTF-8
// bytes are percent-encoded in upper-case hex. A query survives an empty suffix.
TEST_F(RequestTest, RequestPathsFromAddresses) {
    struct Case {
        std::string hostPath, suffix, sentPath;
    } cases[] = {
        {kCdn, "v.txt", "/v.txt"},  // no '/': the suffix alone
        {kCdn + "/live/", "v.txt", "/live/v.txt"},
        {kCdn + "/live/", "my file \xed\x99\x8d.txt", "/live/my%20file%20%ED%99%8D.txt"},
        {kCdn + "/q?x=1&y=2", "", "/q?x=1&y=2"},
    };
    for (const Case& c : cases) {
        server.ClearRequests();
        server.SetResponse("GET", c.sentPath, 200, "found");
        std::string out;
        EXPECT_EQ(HttpGetText(out, 1, c.hostPath, c.suffix), 0u) << c.sentPath;
        EXPECT_EQ(server.Requests().at(0).path, c.sentPath);
    }
}

TEST_F(RequestTest, FailedExchangesGiveWinHttpNumbers) {
    FixtureServer::Options tls13;
    tls13.tls13Only = true;
    FixtureServer modern(tls13);
    FixtureServer::Options untrusted;
    untrusted.untrustedCertificate = true;
    FixtureServer stranger(untrusted);
    modern.PutFile("a.txt", "a");
    stranger.PutFile("a.txt", "a");

    // The deployment routes each test name to its server, or to the closed port, and gives the
    // main server's CA file.
    platform::Deployment d;
    d.caFile = server.caFile();
    d.connectTo = server.ConnectTo({kCdn});
    for (const std::string& entry : modern.ConnectTo({"modern.quendle.test"}))
        d.connectTo.push_back(entry);
    for (const std::string& entry : stranger.ConnectTo({"stranger.quendle.test"}))
        d.connectTo.push_back(entry);
    // Nothing listens on port 1 of the loopback address.
    d.connectTo.push_back("closed.quendle.test:443:127.0.0.1:1");
    platform::InstallDeployment(d);

    struct Case {
        std::string address;
        uint32_t expected;
    } cases[] = {
        {"modern.quendle.test/", net::kErrorWinHttpSecureFailure},
        {"stranger.quendle.test/", net::kErrorWinHttpSecureFailure},
        {"closed.quendle.test/", net::kErrorWinHttpCannotConnect},
        // The resolver refuses a label that starts with '-' without asking any name server.
        {"-unknown.quendle.test/", net::kErrorWinHttpNameNotResolved},
        {"cdn.quendle.test:8443/", net::kErrorWinHttpNameNotResolved},
    };
    for (const Case& c : cases) {
        // Checking "kept" afterwards shows that a failed exchange writes nothing to the output.
        std::string out = "kept";
        EXPECT_EQ(HttpGetText(out, 1, c.address, "a.txt"), c.expected) << c.address;
        EXPECT_EQ(out, "kept") << c.address;
    }
    // Both servers were reached and refused the client in the handshake.
    EXPECT_TRUE(modern.Requests().empty());
    EXPECT_TRUE(stranger.Requests().empty());
    std::string out;
    // Flag 0 uses plain http, so the untrusted certificate plays no part and the same server
    // answers.
    EXPECT_EQ(HttpGetText(out, 0, "stranger.quendle.test/", "a.txt"), 0u);
}

// Over http, a redirect to either scheme is followed. Over https, a Location with http fails with
// RedirectFailed, and only the first request reaches the server.
TEST_F(RequestTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
    server.PutFile("new/a.txt", "moved here");
    server.SetResponse("GET", "/old/a.txt", 302, "",
                       {{"Location", "http://" + kCdn + "/new/a.txt"}});
    server.SetResponse("GET", "/secure/a.txt", 301, "",
                       {{"Location", "https://" + kCdn + "/new/a.txt"}});
    std::string out;
    EXPECT_EQ(HttpGetText(out, 0, kCdn + "/old/", "a.txt"), 0u);
    EXPECT_EQ(out, "moved here");
    out.clear();
    EXPECT_EQ(HttpGetText(out, 0, kCdn + "/secure/", "a.txt"), 0u);
    EXPECT_EQ(out, "moved here");

    server.ClearRequests();
    out = "kept";
    EXPECT_EQ(HttpGetText(out, 1, kCdn + "/old/", "a.txt"), net::kErrorWinHttpRedirectFailed);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(RequestTest, ProxyVariablesAreHonoured) {
    server.PutFile("live/a.txt", "through the proxy");
    // The fixture's http port acts as the proxy, so the unrouted host is reached through it.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server.httpPort());
    setenv("http_proxy", proxy.c_str(), 1);
    // Both spellings are removed so that no exemption covers the host.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    std::string out;
    HttpResult result = HttpGetText(out, 0, "elsewhere.quendle.test/live/", "a.txt");
    // The variables are set back right after the call, before the checks.
    unsetenv("http_proxy");
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);

    EXPECT_EQ(result, 0u);
    EXPECT_EQ(out, "through the proxy");
    // Through a proxy, the request line carries the absolute URL, so the recorded path is the full
    // address.
    EXPECT_EQ(server.Requests().at(0).path, "http://elsewhere.quendle.test/live/a.txt");
}

}  // namespace
}  // namespace nettest
