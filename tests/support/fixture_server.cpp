/*
 * Runs a Python HTTP/HTTPS fixture server as a child process and drives it over a line-based JSON
 * control port on loopback. The constructor makes certificates under a temporary folder, starts
 * the script with the served root, certificate and key, and reads the three listening ports from
 * the first line the script prints. Every later call opens a fresh control connection, sends one
 * JSON command line, reads one reply line and requires "ok": true in it. Rule bodies travel
 * hex-encoded, and recorded paths, header values and bodies come back hex-encoded, so arbitrary
 * bytes survive the JSON round trip.
 */
#include "support/fixture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/text.h"
#include "support/test_certificates.h"

namespace testsupport {

namespace {

using nlohmann::json;

// Interpreter started with the server script as its first argument; the ports line is read from
// its output.
const char kPython[] = "/usr/bin/python3";

// Two lowercase hex digits per byte, high nibble first, so "\x0a\xff" becomes "0aff"; an empty
// input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads the input in pairs of digits; a trailing odd digit is dropped, so "0af" gives "\x0a".
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Each header becomes a two-element array rather than an object key, which keeps the order and any
// repeated names.
json HeadersJson(const HeaderList& headers) {
    json out = json::array();
    for (const auto& [name, value] : headers)
        out.push_back({name, value});
    return out;
}

// Every Behaviour field is sent on each rule, defaults included, so the script sees -1 for "every
// request" and "no truncation" and empty strings for "any scheme" and "any method".
json RuleJson(const std::string& path, const Behaviour& b) {
    json rule = {
        {"path", path},
        {"scheme", b.scheme},
        {"method", b.method},
        {"times", b.times},
        {"status", b.status},
        {"headers", HeadersJson(b.headers)},
        {"noContentLength", b.noContentLength},
        {"truncateAfter", b.truncateAfter},
        {"ignoreRange", b.ignoreRange},
        {"delayMs", b.delayMs},
        {"trickle",
         {{"bytes", b.trickleBytes},
          {"everyMs", b.trickleEveryMs},
          {"afterHeaders", b.trickleAfterHeaders}}},
        {"throttle", {{"kibPerSecond", b.throttleKiBPerSecond}, {"forMs", b.throttleForMs}}},
        {"endlessBody", b.endlessBody},
        {"closeAfterAnswer", b.closeAfterAnswer}};
    // An absent body leaves the key out, while a present but empty body is sent as "", so the two
    // stay distinguishable.
    if (b.body)
        rule["body"] = Hex(*b.body);
    return rule;
}

// Scheme, TLS version, method and header names arrive as plain strings; path, header values and
// body are hex and are decoded here. A missing field makes at() throw.
RecordedRequest RequestFromJson(const json& entry) {
    RecordedRequest r;
    r.scheme = entry.at("scheme").get<std::string>();
    r.tlsVersion = entry.at("tls").get<std::string>();
    r.connection = entry.at("connection").get<int>();
    r.tlsResumed = entry.at("resumed").get<bool>();
    r.method = entry.at("method").get<std::string>();
    r.path = Unhex(entry.at("path").get<std::string>());
    for (const json& header : entry.at("headers")) {
        r.headers.emplace_back(header.at(0).get<std::string>(),
                               Unhex(header.at(1).get<std::string>()));
    }
    r.body = Unhex(entry.at("body").get<std::string>());
    return r;
}

// A request "/a?x=1" matches both "/a?x=1" and "/a"; without a '?', find gives npos and substr
// keeps the whole path. A rule path that carries a query never matches a request without one.
bool PathMatches(const std::string& requestPath, const std::string& path) {
    return requestPath == path || requestPath.substr(0, requestPath.find('?')) == path;
}

// The names the certificate covers besides Options::hosts.
std::vector<std::string> CertificateHosts(const std::vector<std::string>& extra) {
    // The wildcard covers every single-label name under quendle.test, such as cdn.quendle.test
    // used by the tests.
    std::vector<std::string> hosts = {"*.quendle.test"};
    const platform::Deployment defaults;
    for (const std::string& host :
         {defaults.cdnHost, defaults.telemetryHost, defaults.securityCenterHosts.live,
          defaults.securityCenterHosts.stage, defaults.securityCenterHosts.qa,
          defaults.specApiHosts.live, defaults.specApiHosts.dev}) {
        hosts.push_back(host);
    }
    hosts.insert(hosts.end(), extra.begin(), extra.end());
    return hosts;
}

int ConnectLoopback(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs the tests start while it is open.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("fixture server: socket failed");
    // With 30-second send and receive time-outs, a server that stops answering makes send or recv
    // fail and throw instead of blocking the test for good.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("fixture server: cannot reach the control port");
    }
    return fd;
}

// Sends one line and reads one line back.
std::string Exchange(int fd, const std::string& line) {
    // The newline ends the command; the server's reply is likewise taken as complete once it ends
    // in a newline.
    std::string out = line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("fixture server: control send failed");
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[65536];
    // Keeps reading until the last byte received is a newline; a zero or negative recv means the
    // server closed or timed out before finishing the line.
    while (reply.empty() || reply.back() != '\n') {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            throw std::runtime_error("fixture server: control reply incomplete");
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
}

}  // namespace

// Returns the first match in recorded order, so with repeated headers later values are not
// reachable here.
std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (platform::EqualsNoCase(key, name))
            return value;
    }
    return std::nullopt;
}

FixtureServer::FixtureServer() : FixtureServer(Options{}) {}

// root_ is initialised from dir_, which works because dir_ is declared before root_ in the class
// and so is constructed first.
FixtureServer::FixtureServer(Options options) : root_(dir_ / "root") {
    // Routed hosts must never go to a proxy of the machine the tests run on.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    // The root must exist before the script is given it with --root.
    std::filesystem::create_directories(root_);
    const std::vector<std::string> hosts = CertificateHosts(options.hosts);
    // caFile_ always comes from the trusted set, even in untrusted mode, so clients configured
    // with caFile() reject the served certificate.
    TestCertificates served = SharedTestCertificates("trusted", hosts, dir_ / "ca");
    caFile_ = served.caFile;
    if (options.untrustedCertificate)
        served = SharedTestCertificates("untrusted", hosts, dir_ / "untrusted");
    // In the default mode served still holds the trusted set, so servedCaFile_ equals caFile_.
    servedCaFile_ = served.caFile;
    std::vector<std::string> arguments = {QUENDLE_FIXTURE_SERVER_SCRIPT,
                                          "--root",
                                          root_,
                                          "--cert",
                                          served.certFile,
                                          "--key",
                                          served.keyFile};
    if (options.tls13Only)
        arguments.push_back("--tls13-only");
    // The environment set above is in place before this launch, so the script inherits no_proxy as
    // well.
    process_.emplace(kPython, arguments);
    // The script's first output line is expected to be a JSON object with the "https", "http" and
    // "control" ports; parsing without exceptions turns garbage or an empty line into a
    // non-object, which is reported as a failed start.
    json ports = json::parse(process_->ReadLine(std::chrono::seconds(20)), nullptr, false);
    if (!ports.is_object())
        throw std::runtime_error("fixture server did not start");
    httpsPort_ = ports.at("https").get<int>();
    httpPort_ = ports.at("http").get<int>();
    controlPort_ = ports.at("control").get<int>();
}

// Members go in reverse order of declaration, so process_ is destroyed before dir_ and the folder
// the server reads from.
FixtureServer::~FixtureServer() = default;

// relativePath is joined under root_, so "files/data.bin" is served at "/files/data.bin".
void FixtureServer::PutFile(const std::string& relativePath, const std::string& content) const {
    std::filesystem::path full = std::filesystem::path(root_) / relativePath;
    std::filesystem::create_directories(full.parent_path());
    WriteFile(full.string(), content);
}

// One connection per command; nothing is kept open between calls, so commands from separate calls
// never share a socket.
std::string FixtureServer::Control(const std::string& commandJson) const {
    int fd = ConnectLoopback(controlPort_);
    std::string reply;
    try {
        reply = Exchange(fd, commandJson);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    // The raw reply, trailing newline included, is returned once its "ok" field is true; a missing
    // "ok" counts as a refusal.
    json parsed = json::parse(reply, nullptr, false);
    if (!parsed.is_object() || !parsed.value("ok", false))
        throw std::runtime_error("fixture server refused a command: " + reply);
    return reply;
}

// The script replaces an earlier rule with the same path, method and scheme rather than adding
// another.
void FixtureServer::SetBehaviour(const std::string& path, const Behaviour& behaviour) {
    Control(json{{"op", "behaviour"}, {"rule", RuleJson(path, behaviour)}}.dump());
}

// Leaves scheme empty and times at -1, so the answer applies over both schemes to every matching
// request until cleared or replaced.
void FixtureServer::SetResponse(const std::string& method, const std::string& path, int status,
                                const std::string& body, const HeaderList& headers) {
    Behaviour b;
    b.method = method;
    b.status = status;
    b.body = body;
    b.headers = headers;
    SetBehaviour(path, b);
}

void FixtureServer::ClearBehaviours() {
    Control(R"({"op":"clearBehaviours"})");
}

// Control has already checked that the reply parses as an object, so this parse is not expected to
// throw.
std::vector<RecordedRequest> FixtureServer::Requests() const {
    json reply = json::parse(Control(R"({"op":"requests"})"));
    std::vector<RecordedRequest> out;
    for (const json& entry : reply.at("requests"))
        out.push_back(RequestFromJson(entry));
    return out;
}

std::vector<RecordedRequest> FixtureServer::RequestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // The temporary vector from Requests() lives for the whole loop, so moving its elements out is
    // allowed.
    for (RecordedRequest& r : Requests()) {
        if (PathMatches(r.path, path))
            out.push_back(std::move(r));
    }
    return out;
}

std::vector<RecordedRequest> FixtureServer::RequestsWithMethod(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : Requests()) {
        if (r.method == method)
            out.push_back(std::move(r));
    }
    return out;
}

// Polls with a full control round trip about every 20 ms. It always polls at least once, so a zero
// timeout still returns the current matches, and a count of 0 returns at once.
std::vector<RecordedRequest> FixtureServer::WaitForRequests(
    const std::string& path, size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::vector<RecordedRequest> found = RequestsTo(path);
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void FixtureServer::ClearRequests() {
    Control(R"({"op":"clearRequests"})");
}

std::vector<std::string> FixtureServer::ConnectTo(const std::vector<std::string>& hosts) const {
    std::vector<std::string> out;
    for (const std::string& host : hosts) {
        out.push_back(host + ":443:127.0.0.1:" + std::to_string(httpsPort_));
        out.push_back(host + ":80:127.0.0.1:" + std::to_string(httpPort_));
    }
    return out;
}

// Takes base by value and returns a modified copy; entries are appended after any connectTo
// entries base already had, so earlier ones stay in front.
platform::Deployment FixtureServer::Routed(platform::Deployment base,
                                           const std::vector<std::string>& extraHosts) const {
    std::vector<std::string> hosts = {base.cdnHost,
                                      base.telemetryHost,
                                      base.securityCenterHosts.live,
                                      base.securityCenterHosts.stage,
                                      base.securityCenterHosts.qa,
                                      base.specApiHosts.live,
                                      base.specApiHosts.dev};
    hosts.insert(hosts.end(), extraHosts.begin(), extraHosts.end());
    std::vector<std::string> entries = ConnectTo(hosts);
    base.connectTo.insert(base.connectTo.end(), entries.begin(), entries.end());
    // Overwrites base's caFile with the trusted CA, so in untrusted mode a routed deployment fails
    // verification as intended.
    base.caFile = caFile_;
    return base;
}

// Static: it writes only from the given deployment and needs no running server.
void FixtureServer::WriteDeployment(const std::string& path,
                                    const platform::Deployment& deployment) {
    json doc = {{"cdnHost", deployment.cdnHost},
                {"telemetryHost", deployment.telemetryHost},
                {"securityCenterHosts",
                 {{"live", deployment.securityCenterHosts.live},
                  {"stage", deployment.securityCenterHosts.stage},
                  {"qa", deployment.securityCenterHosts.qa}}},
                {"specApiHosts",
                 {{"live", deployment.specApiHosts.live}, {"dev", deployment.specApiHosts.dev}}},
                {"connectTo", deployment.connectTo},
                {"caFile", deployment.caFile},
                {"registryDir", deployment.registryDir},
                {"codeSigningRoots", deployment.codeSigningRoots},
                {"plainHttpDownloads", deployment.plainHttpDownloads},
                {"selfUpdate", deployment.selfUpdate}};
    // Two-space indentation with a trailing newline; the deployment test reads this file back with
    // platform::ParseDeployment.
    WriteFile(path, doc.dump(2) + "\n");
}

}  // namespace testsupport
