#pragma once
// A loopback HTTP/HTTPS server for tests: CDN, download host, telemetry collector, security
// center and hardware-report service in one.
//
//     testsupport::FixtureServer server;                    // starts it (a fresh CA each time)
//     server.PutFile("live/config/gamestarter.json", "{}"); // files under root() are served
//     platform::InstallDeployment(server.Routed());         // or WriteDeployment(path, ...)
//     ... run the code under test ...
//     auto posts = server.WaitForRequests("/api/v1/prod/json", 2);
//
// - Every host of the default deployment, every name under "quendle.test", localhost and the
//   names in Options::hosts are in its certificate; Routed() sends a deployment's hosts (on 443
//   and 80) to it through "connectTo" and trusts its CA through "caFile".
// - GET/HEAD serve files from root() (404 when missing), with single byte ranges (206, or 416
//   when the range starts past the end; an empty file is answered 200). POST answers 200 with an
//   empty body unless a rule says otherwise. The Host header is not looked at.
// - HTTPS speaks TLS 1.2 and 1.3 (1.3 only with Options::tls13Only); the negotiated version is
//   recorded with each request. Options::untrustedCertificate serves a certificate from a CA that
//   caFile() does not hold.
// - Rules (SetBehaviour, SetResponse) make a path misbehave: a status, a body of its own, no
//   Content-Length, a body broken off early, a full 200 to a range request, a delay, an answer
//   that trickles in or comes at a throttled rate, a body without end. A rule can be limited to
//   one scheme, one method and a number of requests.
// - Requests() returns every request received so far, in order of arrival, with the number of
//   the connection it came on and whether that connection resumed a TLS session.
// - Constructing one sets no_proxy=* in this process's environment (inherited by the programs
//   tests start), so no request goes to a proxy of the machine; a test of proxy use sets its own.
// The server process ends with this object (and on its own when the test process goes away).
// Failures to start or to reach it throw std::runtime_error.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/deployment.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string scheme;       // "https" or "http"
    std::string tlsVersion;   // "TLSv1.2", "TLSv1.3"; empty over HTTP
    int connection = 0;       // the connection it came on, numbered from 1 in order of arrival
    bool tlsResumed = false;  // its connection resumed an earlier TLS session
    std::string method;
    std::string path;    // as sent, query included
    HeaderList headers;  // in the order and spelling sent
    std::string body;

    // First value of the header (name compared case-insensitively).
    std::optional<std::string> Header(const std::string& name) const;
};

struct Behaviour {
    std::string scheme;  // "https" or "http" to apply to one scheme only; empty: both
    std::string method;  // e.g. "POST" to apply to one method only; empty: any
    int times = -1;      // applies to this many requests, then lapses; -1: to every request

    int status = 0;                   // answer this status (with a short body unless `body`)
    std::optional<std::string> body;  // answer this body (status 200 unless `status`) instead
    HeaderList headers;               // extra answer headers
    bool noContentLength = false;     // no Content-Length: the body ends with the connection
    long long truncateAfter = -1;     // send this many body bytes, then break the connection off
    bool ignoreRange = false;         // answer a range request with 200 and the whole file
    int delayMs = 0;                  // wait this long after the request before answering
    // Send the answer (status line and headers included) `trickleBytes` at a time, pausing
    // `trickleEveryMs` after each piece.
    int trickleBytes = 0;
    int trickleEveryMs = 0;
    bool trickleAfterHeaders = false;  // the status line and headers at once, then the trickle
    // Send the answer at this rate for its first `throttleForMs`, then at full speed.
    int throttleKiBPerSecond = 0;
    int throttleForMs = 0;
    // Status 200 (unless `status`) and a body of "0123456789abcdef" repeated without end: no
    // Content-Length unless `headers` carry one. The server gives up after two minutes.
    bool endlessBody = false;
    // Close the connection right after a complete answer, without a "Connection: close".
    bool closeAfterAnswer = false;
};

struct FixtureServerOptions {
    bool tls13Only = false;             // refuse TLS 1.2
    bool untrustedCertificate = false;  // certificate from a CA that caFile() does not hold
    std::vector<std::string> hosts;     // further names for the certificate
};

class FixtureServer {
public:
    using Options = FixtureServerOptions;

    FixtureServer();
    explicit FixtureServer(Options options);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int httpsPort() const { return httpsPort_; }
    int httpPort() const { return httpPort_; }
    // Folder whose files are served ("/a/b.txt" is root() + "/a/b.txt").
    const std::string& root() const { return root_; }
    // PEM file of the CA the tests trust (the one that signed the certificate unless untrusted).
    const std::string& caFile() const { return caFile_; }
    // PEM file of the CA that signed the certificate served: caFile() unless untrusted.
    const std::string& servedCaFile() const { return servedCaFile_; }

    // Writes a file under root(), creating its folders.
    void PutFile(const std::string& relativePath, const std::string& content) const;

    // Adds a rule for a request path ("/live/x.json"; a rule without a query also matches the
    // path with one). It replaces an earlier rule for the same path, method and scheme.
    void SetBehaviour(const std::string& path, const Behaviour& behaviour);
    // Shorthand: answer `method` requests to `path` with this status, body and headers.
    void SetResponse(const std::string& method, const std::string& path, int status,
                     const std::string& body, const HeaderList& headers = {});
    void ClearBehaviours();

    std::vector<RecordedRequest> Requests() const;
    // The requests whose path (query included, or without it) equals `path`.
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    // The requests of one method ("POST"), in order of arrival.
    std::vector<RecordedRequest> RequestsWithMethod(const std::string& method) const;
    // Waits until at least `count` requests to `path` have arrived; returns them (possibly fewer
    // after the time-out).
    std::vector<RecordedRequest> WaitForRequests(
        const std::string& path, size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void ClearRequests();

    // "HOST:443:127.0.0.1:<https port>" and "HOST:80:127.0.0.1:<http port>" for each host.
    std::vector<std::string> ConnectTo(const std::vector<std::string>& hosts) const;
    // `base` with every host it names (CDN, telemetry, security centers, hardware-report) and
    // `extraHosts` routed here, and caFile() as its trust anchors.
    platform::Deployment Routed(platform::Deployment base = {},
                                const std::vector<std::string>& extraHosts = {}) const;
    // Writes `deployment` as a deployment file at `path`.
    static void WriteDeployment(const std::string& path, const platform::Deployment& deployment);

private:
    std::string Control(const std::string& commandJson) const;

    TempDir dir_;
    std::string root_;
    std::string caFile_;
    std::string servedCaFile_;
    int httpsPort_ = 0;
    int httpPort_ = 0;
    int controlPort_ = 0;
    std::optional<BackgroundProcess> process_;
};

}  // namespace testsupport
