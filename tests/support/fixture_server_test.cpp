// The fixture server is what every transport test stands on; these cases check it with the curl
// command line, independently of the program's own client.
#include "support/fixture_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/deployment.h"

namespace testsupport {
namespace {

// Falls under the "*.quendle.test" wildcard that every fixture certificate carries, so HTTPS
// verification with caFile() succeeds.
const std::string kHost = "cdn.quendle.test";

// exitCode is curl's own exit status, status the HTTP code from the -w output, or 0 when no code
// could be split off.
struct CurlAnswer {
    int exitCode;
    int status;
    std::string body;
};

// One request with the curl command line, routed to the server like the program's requests.
CurlAnswer Curl(const FixtureServer& server, const std::string& scheme, const std::string& path,
                std::vector<std::string> extra = {}) {
    // The real port is where the server listens; the logical port is the one the URL implies,
    // which --connect-to maps onto it.
    int port = scheme == "https" ? server.httpsPort() : server.httpPort();
    std::string logicalPort = scheme == "https" ? "443" : "80";
    std::vector<std::string> args = {
        "-sS",
        "--cacert",
        server.caFile(),
        "--connect-to",
        kHost + ":" + logicalPort + ":127.0.0.1:" + std::to_string(port),
        "-w",
        "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(scheme + "://" + kHost + path);
    // The "-w" format adds a newline and the status code after the body, so the last newline in
    // the output splits them: "0123\n200" gives body "0123" and status 200.
    ProcessResult r = RunProcess("/usr/bin/curl", args);
    size_t cut = r.out.rfind('\n');
    if (cut == std::string::npos)
        return {r.exitCode, 0, r.out};
    // atoi stops at the end of the digits; a failed transfer prints "000", which gives 0.
    return {r.exitCode, std::atoi(r.out.c_str() + cut + 1), r.out.substr(0, cut)};
}

// Each test gets a fresh server process, so rules and recorded requests never leak between tests;
// SetUp puts a 10-byte file in its root.
class FixtureServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.PutFile("files/data.bin", "0123456789"); }
    FixtureServer server;
};

TEST_F(FixtureServerTest, ServesFilesAndRangesOnBothSchemes) {
    // The file is 10 bytes: "2-4" gives three bytes, "7-" runs to the end, "0-99" is cut down to
    // the whole file, and "10-10" starts at the end and is refused with 416 and no body.
    struct Case {
        std::string scheme, range;
        int status;
        std::string body;
    } cases[] = {
        {"https", "", 200, "0123456789"},    {"http", "", 200, "0123456789"},
        {"https", "2-4", 206, "234"},        {"http", "7-", 206, "789"},
        {"http", "0-99", 206, "0123456789"}, {"http", "10-10", 416, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra;
        if (!c.range.empty())
            extra = {"-H", "Range: bytes=" + c.range};
        CurlAnswer a = Curl(server, c.scheme, "/files/data.bin", extra);
        EXPECT_EQ(a.exitCode, 0) << c.scheme << " " << c.range;
        EXPECT_EQ(a.status, c.status) << c.scheme << " " << c.range;
        EXPECT_EQ(a.body, c.body) << c.scheme << " " << c.range;
    }
    // No file and no rule for the path gives 404.
    EXPECT_EQ(Curl(server, "http", "/files/missing.bin").status, 404);
}

TEST_F(FixtureServerTest, RecordsMethodPathHeadersBodyAndTlsVersion) {
    // --tls-max 1.2 pins the recorded version; --data-binary makes curl send a POST with the body
    // unchanged, including its non-ASCII bytes, which tests the hex round trip.
    Curl(server, "https", "/api/v1/prod/json?x=1",
         {"--tls-max", "1.2", "-H", "X-BV-Token: t1", "--data-binary", "{\"a\":\"\xed\x99\x8d\"}"});
    // The query-less path still finds the request sent with "?x=1".
    std::vector<RecordedRequest> requests = server.RequestsTo("/api/v1/prod/json");
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.scheme, "https");
    EXPECT_EQ(r.tlsVersion, "TLSv1.2");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/prod/json?x=1");
    EXPECT_EQ(r.Header("x-bv-token"), "t1");
    // The Host header carries the logical name even though the connection went to 127.0.0.1.
    EXPECT_EQ(r.Header("host"), kHost);
    EXPECT_EQ(r.body, "{\"a\":\"\xed\x99\x8d\"}");
    server.ClearRequests();
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FixtureServerTest, RulesMakeAPathMisbehave) {
    Behaviour status500;
    status500.status = 500;
    status500.scheme = "https";
    // The rule is limited to HTTPS, so the HTTP request below still gets the file.
    server.SetBehaviour("/files/data.bin", status500);
    EXPECT_EQ(Curl(server, "https", "/files/data.bin").status, 500);
    EXPECT_EQ(Curl(server, "http", "/files/data.bin").status, 200);

    Behaviour once;
    once.status = 404;
    once.times = 1;
    // This rule has an empty scheme, so it sits beside the HTTPS-only 500 rule instead of
    // replacing it; times = 1 makes it lapse after one HTTP request.
    server.SetBehaviour("/files/data.bin", once);
    EXPECT_EQ(Curl(server, "http", "/files/data.bin").status, 404);
    EXPECT_EQ(Curl(server, "http", "/files/data.bin").status, 200);

    // -d turns the request into a POST, which the method-limited rule answers.
    server.SetResponse("POST", "/pcspec/send/abc", 200, "{\"status\":\"ok\"}");
    EXPECT_EQ(Curl(server, "http", "/pcspec/send/abc", {"-d", "x=1"}).body, "{\"status\":\"ok\"}");
    EXPECT_EQ(Curl(server, "http", "/pcspec/send/abc").status, 404);  // GET: no rule

    // Removes the HTTPS 500 rule, which was never used up.
    server.ClearBehaviours();
    EXPECT_EQ(Curl(server, "https", "/files/data.bin").status, 200);
}

TEST_F(FixtureServerTest, BrokenAnswers) {
    Behaviour truncated;
    truncated.truncateAfter = 4;
    // Four of the ten body bytes are sent before the connection breaks, so curl keeps "0123" but
    // exits with an error.
    server.SetBehaviour("/files/data.bin", truncated);
    for (const char* scheme : {"https", "http"}) {
        CurlAnswer a = Curl(server, scheme, "/files/data.bin");
        EXPECT_NE(a.exitCode, 0) << scheme;
        EXPECT_EQ(a.body, "0123") << scheme;
    }

    Behaviour noLength;
    noLength.noContentLength = true;
    // Same path, method and scheme as the truncation rule, so it replaces that rule rather than
    // stacking with it.
    server.SetBehaviour("/files/data.bin", noLength);
    ProcessResult headers =
        RunProcess("/usr/bin/curl",
                   {"-sS", "-D", "-", "-o", "/dev/null",
                    "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/files/data.bin"});
    EXPECT_EQ(headers.out.find("Content-Length"), std::string::npos) << headers.out;
    // Without Content-Length the body ends when the connection closes, and curl still takes that
    // as a complete transfer.
    CurlAnswer whole = Curl(server, "https", "/files/data.bin");
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(whole.body, "0123456789");

    Behaviour fullBody;
    fullBody.ignoreRange = true;
    server.SetBehaviour("/files/data.bin", fullBody);
    CurlAnswer a = Curl(server, "http", "/files/data.bin", {"-H", "Range: bytes=5-9"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "0123456789");
}

TEST_F(FixtureServerTest, DelaysTheAnswer) {
    Behaviour slow;
    // 1500 ms is longer than curl's one-second --max-time, so exit 28 is expected.
    slow.delayMs = 1500;
    server.SetBehaviour("/files/data.bin", slow);
    auto start = std::chrono::steady_clock::now();
    CurlAnswer a = Curl(server, "https", "/files/data.bin", {"--max-time", "1"});
    EXPECT_EQ(a.exitCode, 28);  // curl's time-out
    // Finishing in under 1400 ms shows curl gave up on its own limit instead of waiting for the
    // delayed answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    // Other connections are served meanwhile.
    server.PutFile("other.txt", "x");
    // The delayed connection may still be open on the server, so this checks that connections are
    // handled at once rather than one after another.
    EXPECT_EQ(Curl(server, "http", "/other.txt").body, "x");
}

// Two requests in one curl command: on one kept connection, or, when the server closes it after
// the first answer, on two, the second resuming the first one's TLS 1.2 session.
TEST_F(FixtureServerTest, NumbersConnectionsAndTellsResumedSessions) {
    const std::string first = "https://" + kHost + "/files/data.bin";
    for (bool closing : {false, true}) {
        // Each pass starts without rules or recorded requests so that exactly two requests are
        // counted.
        server.ClearBehaviours();
        server.ClearRequests();
        if (closing) {
            Behaviour close;
            close.closeAfterAnswer = true;
            server.SetBehaviour("/files/data.bin", close);
        }
        // The second URL in the extra arguments makes curl fetch the same file twice in one run;
        // TLS 1.2 is pinned for both.
        Curl(server, "https", "/files/data.bin", {"--tls-max", "1.2", first});
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << closing;
        // The same connection number for both requests is expected only when the server keeps the
        // connection open.
        EXPECT_EQ(requests[0].connection == requests[1].connection, !closing);
        EXPECT_FALSE(requests[0].tlsResumed);
        EXPECT_EQ(requests[1].tlsResumed, closing);
    }
}

TEST_F(FixtureServerTest, TrickledThrottledAndEndlessAnswers) {
    // A 20 KiB file makes rates in KiB per second take measurable time.
    const std::string big(20 * 1024, 'b');
    server.PutFile("files/big.bin", big);
    // At 4 bytes per 50 ms, the trickle is 80 bytes a second and covers the status line and
    // headers too, so it outlasts one second. 20 KiB at 4 KiB a second needs about five seconds;
    // throttled for only 100 ms, it finishes well within one.
    struct Case {
        const char* name;
        const char* path;
        std::function<void(Behaviour&)> rule;
        int exitCodeWithin1s;  // 28: curl's time-out
    } cases[] = {
        {"trickle", "/files/data.bin",
         [](Behaviour& b) { b.trickleBytes = 4, b.trickleEveryMs = 50; }, 28},
        {"throttled throughout", "/files/big.bin",
         [](Behaviour& b) { b.throttleKiBPerSecond = 4, b.throttleForMs = 60000; }, 28},
        {"throttled for a moment", "/files/big.bin",
         [](Behaviour& b) { b.throttleKiBPerSecond = 4, b.throttleForMs = 100; }, 0},
    };
    for (const Case& c : cases) {
        Behaviour b;
        c.rule(b);
        // Both throttled cases use big.bin, so the second rule replaces the first.
        server.SetBehaviour(c.path, b);
        EXPECT_EQ(Curl(server, "http", c.path, {"--max-time", "1"}).exitCode, c.exitCodeWithin1s)
            << c.name;
        // Slow, but whole in the end.
        CurlAnswer whole = Curl(server, "https", c.path);
        EXPECT_EQ(whole.exitCode, 0) << c.name;
        EXPECT_TRUE(whole.body == (c.path == std::string("/files/big.bin") ? big : "0123456789"))
            << c.name;
    }

    Behaviour endless;
    endless.endlessBody = true;
    server.SetBehaviour("/files/data.bin", endless);
    // The body is discarded and "-w" prints only the byte count, so r.out is just a number for
    // stoll.
    ProcessResult r =
        RunProcess("/usr/bin/curl",
                   {"-sS", "-o", "/dev/null", "-w", "%{size_download}", "--max-time", "1",
                    "--connect-to", kHost + ":80:127.0.0.1:" + std::to_string(server.httpPort()),
                    "http://" + kHost + "/files/data.bin"});
    EXPECT_EQ(r.exitCode, 28);
    // A byte count above 1,000,000 within one second means the body kept flowing until curl's own
    // time-out.
    EXPECT_GT(std::stoll(r.out), 1000000);  // still coming after a megabyte
}

TEST(FixtureServerTlsTest, Tls13OnlyAndUntrustedModesRefuseTheClient) {
    FixtureServer::Options tls13;
    tls13.tls13Only = true;
    // Servers built directly in a plain TEST, since each case needs its own Options.
    FixtureServer modern(tls13);
    modern.PutFile("a.txt", "a");
    // Capping curl at TLS 1.2 fails against a server that refuses 1.2, while the default
    // negotiation succeeds.
    EXPECT_NE(Curl(modern, "https", "/a.txt", {"--tls-max", "1.2"}).exitCode, 0);
    EXPECT_EQ(Curl(modern, "https", "/a.txt").body, "a");

    FixtureServer::Options untrusted;
    untrusted.untrustedCertificate = true;
    FixtureServer stranger(untrusted);
    stranger.PutFile("a.txt", "a");
    // Exit 60 comes from checking against caFile(), which does not hold the CA that signed the
    // served certificate; plain HTTP is unaffected.
    EXPECT_EQ(Curl(stranger, "https", "/a.txt").exitCode, 60);  // peer certificate not trusted
    EXPECT_EQ(Curl(stranger, "http", "/a.txt").body, "a");
}

TEST(FixtureServerDeploymentTest, WrittenDeploymentRoutesEveryHost) {
    FixtureServer server;
    TempDir dir;
    platform::Deployment base;
    base.cdnHost = "cdn.quendle.test";
    // The other hosts keep the Deployment defaults; "dl.quendle.test" is routed as an extra host.
    platform::Deployment routed = server.Routed(base, {"dl.quendle.test"});
    // Writing and parsing back checks WriteDeployment's field names against the parser.
    FixtureServer::WriteDeployment(dir / "deployment.json", routed);

    platform::Deployment read;
    ASSERT_FALSE(platform::ParseDeployment(ReadFile(dir / "deployment.json"), "deployment.json",
                                           dir.path(), read));
    EXPECT_EQ(read.caFile, server.caFile());
    EXPECT_EQ(read.cdnHost, "cdn.quendle.test");
    const std::string https = ":443:127.0.0.1:" + std::to_string(server.httpsPort());
    const std::string http = ":80:127.0.0.1:" + std::to_string(server.httpPort());
    // Each checked host must have both its 443 and its 80 entry in the parsed connectTo list.
    for (const std::string& host : {base.cdnHost, base.telemetryHost, base.securityCenterHosts.qa,
                                    base.specApiHosts.dev, std::string("dl.quendle.test")}) {
        EXPECT_NE(std::find(read.connectTo.begin(), read.connectTo.end(), host + https),
                  read.connectTo.end())
            << host;
        EXPECT_NE(std::find(read.connectTo.begin(), read.connectTo.end(), host + http),
                  read.connectTo.end())
            << host;
    }
}

}  // namespace
}  // namespace testsupport
