#include "net/http_request.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "net/distrusted_certificates.h"
#include "net/percent_encode.h"
#include "net/winhttp_error.h"
#include "platform/deployment.h"
#include "platform/process.h"
#include "platform/system_certificates.h"
#include "platform/system_proxy.h"
#include "platform/text.h"

namespace net {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// WinHTTP's defaults: 60 s to connect, 30 s without progress while sending or receiving.
constexpr std::chrono::milliseconds kConnectTimeout{60000};
constexpr std::chrono::milliseconds kStallLimit{30000};
constexpr std::chrono::milliseconds kShortTimeout{1000};
// How often a quiet transfer is looked at, which bounds how late a stall is noticed.
constexpr int kPollMs = 100;
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 256 * 1024;
// Idle connections a thread keeps: the hosts of a run, each over HTTPS and plain HTTP.
constexpr long kMaxKeptConnections = 8;

bool SuccessStatus(long status) {
    return status == 200 || status == 206;
}

// The system's proxy, read once; nothing when libcurl is to read the user's variables.
const std::optional<platform::ProxySetting>& SystemProxyOnce() {
    static const std::optional<platform::ProxySetting> proxy = platform::SystemProxy();
    return proxy;
}

void ApplyProxy(CURL* easy) {
    if (const std::optional<platform::ProxySetting>& proxy = SystemProxyOnce()) {
        // "" turns the environment's proxy variables off as well.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy->proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->bypass.c_str());
    }
}

// A host name the resolver could look up; anything else (a port, user, path) cannot be one.
bool PlainHostName(const std::string& host) {
    if (host.empty())
        return false;
    for (char c : host) {
        bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Escapes what a request line cannot carry as it is: controls, space, '#' and non-ASCII bytes.
std::string EscapePath(const std::string& path) {
    const std::string root = path.starts_with('/') ? "" : "/";
    return root +
           PercentEncode(path, [](unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '#'; });
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos &&
            platform::EqualsNoCase(platform::Trim(line.substr(0, colon)), name)) {
            return true;
        }
    }
    return false;
}

// The settings' lines, and an empty value for each header libcurl would add on its own: only
// the listed headers (besides Host, User-Agent and Content-Length) go out.
HeaderList RequestHeaders(const RequestSettings& settings) {
    std::vector<std::string> lines = settings.headers;
    lines.push_back("Accept:");
    lines.push_back("Expect:");
    if (settings.postBody && !HasHeader(settings.headers, "Content-Type"))
        lines.push_back("Content-Type:");
    curl_slist* list = nullptr;
    for (const std::string& line : lines)
        list = curl_slist_append(list, line.c_str());
    return HeaderList(list, curl_slist_free_all);
}

HeaderList ConnectToList() {
    curl_slist* list = nullptr;
    for (const std::string& entry : platform::CurrentDeployment().connectTo)
        list = curl_slist_append(list, entry.c_str());
    return HeaderList(list, curl_slist_free_all);
}

ExchangeLimits& Limits() {
    static ExchangeLimits limits;
    return limits;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
    Transfer(CURL* handle, const BodySink* bodySink) : easy(handle), sink(bodySink) {}

    CURL* easy;
    const BodySink* sink;
    std::chrono::milliseconds stallLimit = kStallLimit;
    bool fileTransfer = false;
    ExchangeLimits limits = Limits();
    bool stoppedHere = false;
    // A request with a body (and perhaps a token) follows redirects only on its own host.
    bool sameHostRedirectsOnly = false;
    bool refusedRedirect = false;
    bool stalled = false;
    bool tooSlow = false;
    curl_off_t lastCount = -1;
    Clock::time_point started = Clock::now();
    Clock::time_point lastProgress = started;
    // The rate window of a file transfer: opened once connected, at this received count.
    std::optional<Clock::time_point> windowStart;
    curl_off_t windowCount = 0;
};

// A file transfer slower than the limit over a whole window; a window that kept up starts anew.
bool TooSlow(Transfer& transfer, Clock::time_point now, curl_off_t received) {
    if (!transfer.windowStart) {
        transfer.windowStart = now;
        transfer.windowCount = received;
        return false;
    }
    const auto elapsed = now - *transfer.windowStart;
    if (elapsed < transfer.limits.slowWindow)
        return false;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (static_cast<double>(received - transfer.windowCount) <
        seconds * transfer.limits.slowBytesPerSecond) {
        return true;
    }
    transfer.windowStart = now;
    transfer.windowCount = received;
    return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length == 0)
        return 0;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!SuccessStatus(status) || !(*transfer->sink)(status, std::string_view(data, length))) {
        transfer->stoppedHere = true;
        return 0;  // ends the transfer
    }
    return length;
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Host (in lower case) and port of a URL; empty when it has none.
std::string HostAndPort(CURLU* url) {
    char* host = nullptr;
    char* port = nullptr;
    std::string text;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        text = platform::AsciiLower(host) + ":" + port;
    }
    curl_free(host);
    curl_free(port);
    return text;
}

// Whether `location`, taken relative to `current`, names the same host and port.
bool SameHost(const char* current, const std::string& location) {
    Url from(curl_url(), curl_url_cleanup);
    if (!from || current == nullptr || curl_url_set(from.get(), CURLUPART_URL, current, 0))
        return false;
    Url to(curl_url_dup(from.get()), curl_url_cleanup);
    if (!to || curl_url_set(to.get(), CURLUPART_URL, location.c_str(), 0))
        return false;
    const std::string origin = HostAndPort(from.get());
    return !origin.empty() && origin == HostAndPort(to.get());
}

// Ends the transfer at a redirect to another host when the request may not follow one.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string line(data, length);
    const size_t colon = line.find(':');
    if (!transfer->sameHostRedirectsOnly || colon == std::string::npos ||
        !platform::EqualsNoCase(platform::Trim(line.substr(0, colon)), "Location")) {
        return length;
    }
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    char* current = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &current);
    if (status < 300 || status > 399 || SameHost(current, platform::Trim(line.substr(colon + 1))))
        return length;
    transfer->refusedRedirect = true;
    return 0;  // ends the transfer
}

// Ends a transfer that moved no byte for the stall limit once connected, as a send or receive
// time-out; resolving and connecting have the connect time-out. A trickle that keeps moving is
// ended by the whole-exchange limit, or for a file transfer by its rate.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    curl_off_t connected = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_PRETRANSFER_TIME_T, &connected);
    const bool overdue = transfer->fileTransfer
                             ? connected != 0 && TooSlow(*transfer, now, received)
                             : now - transfer->started >= transfer->limits.whole;
    if (overdue) {
        transfer->stalled = true;
        transfer->tooSlow = transfer->fileTransfer;
        return 1;  // ends the transfer
    }
    if (connected == 0 || received + sent != transfer->lastCount) {
        transfer->lastCount = connected == 0 ? -1 : received + sent;
        transfer->lastProgress = now;
        return 0;
    }
    if (now - transfer->lastProgress < transfer->stallLimit)
        return 0;
    transfer->stalled = true;
    return 1;  // ends the transfer
}

void ApplyTimeouts(CURL* easy, bool shortTimeouts, Transfer& transfer) {
    const std::chrono::milliseconds connect = shortTimeouts ? kShortTimeout : kConnectTimeout;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    transfer.stallLimit = shortTimeouts ? kShortTimeout : kStallLimit;
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
}

// Runs the transfer on the pool's connections, waking at least every kPollMs so that a stall is
// seen on time. The connection stays in the pool when the server lets it.
CURLcode Run(CURLM* multi, CURL* easy) {
    if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
            break;
    }
    CURLcode code = CURLE_RECV_ERROR;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    return code;
}

std::string PemCertificate(const std::string& der) {
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(base64.data()),
        reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()))));
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (size_t at = 0; at < base64.size(); at += 64)
        pem += base64.substr(at, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

// The machine's trust anchors (the local machine's ROOT store on Windows), read once per
// process: reading the store for each connection, as libcurl's own option does, can take longer
// than a telemetry post may. nullopt where the TLS library finds the system's anchors in files
// by itself.
const std::optional<std::string>& SystemRootsPem() {
    static const std::optional<std::string> pem = []() -> std::optional<std::string> {
        const std::optional<std::vector<std::string>> certificates =
            platform::SystemRootCertificates(platform::RootPurpose::kServerAuthentication);
        if (!certificates)
            return std::nullopt;
        std::string text;
        for (const std::string& der : *certificates) {
            if (der.size() <= INT_MAX / 2)
                text += PemCertificate(der);
        }
        return text;
    }();
    return pem;
}

// The chain as OpenSSL builds and checks it, then refused when it holds a certificate the
// machine distrusts, whichever anchors it leads to.
int VerifyChain(X509_STORE_CTX* context, void*) {
    if (X509_verify_cert(context) != 1)
        return 0;
    if (ChainDistrust(X509_STORE_CTX_get0_chain(context)) == Distrust::kNone)
        return 1;
    X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
    return 0;
}

CURLcode OnSslContext(CURL*, void* sslContext, void*) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), VerifyChain, nullptr);
    return CURLE_OK;
}

void ApplyTls(CURL* easy, bool https) {
    curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    // The deployment's anchors as read at start-up, never the file again; copied, so that a
    // deployment installed later cannot free them under a connection.
    const std::optional<std::string>& anchors = platform::CurrentDeployment().caFileContent;
    if (anchors) {
        curl_blob blob{const_cast<char*>(anchors->data()), anchors->size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    } else if (const std::optional<std::string>& roots = SystemRootsPem()) {
        curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, but an HTTPS request never continues over plain HTTP.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
}

Exchange Outcome(CURL* easy, CURLcode code, const Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    Exchange exchange;
    exchange.contentLength = length;
    exchange.tooSlow = transfer.tooSlow;
    if (transfer.refusedRedirect) {
        // The redirect's own status is the answer.
        exchange.result = static_cast<HttpResult>(status);
        return exchange;
    }
    if (transfer.stalled)
        code = CURLE_OPERATION_TIMEDOUT;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stoppedHere)) {
        exchange.result = SuccessStatus(status) ? 0
                          : status > 0          ? static_cast<HttpResult>(status)
                                                : 1;
    } else if (SuccessStatus(status)) {
        exchange.brokenInBody = true;
        exchange.result = WinHttpErrorFromCurl(code);
    } else if (status >= 400 || (status >= 100 && status < 300)) {
        // The status had arrived before the failure, and that is what the exchange answered.
        exchange.result = static_cast<HttpResult>(status);
    } else {
        exchange.result = WinHttpErrorFromCurl(code);
    }
    return exchange;
}

// The pool of the calling thread's KeptConnections; null when it has none.
thread_local KeptConnections::Pool* tKeptPool = nullptr;

}  // namespace

// Connections between exchanges (in the multi handle) and the TLS sessions to resume (in the
// share), for one thread only, so neither needs a lock.
struct KeptConnections::Pool {
    Pool() {
        InitHttpTransport();
        share.reset(curl_share_init());
        multi.reset(curl_multi_init());
        if (share)
            curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (multi)
            curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kMaxKeptConnections);
    }

    // Declared first, so it outlives the connections that may still use its sessions.
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> share{nullptr, curl_share_cleanup};
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{nullptr, curl_multi_cleanup};
};

void InitHttpTransport() {
    static const bool initialized = [] {
        // Before libcurl asks OpenSSL to read its configuration: asked first, OpenSSL never
        // reads one, so OPENSSL_CONF cannot choose settings or a module for the program.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    (void)initialized;
}

KeptConnections::KeptConnections() {
    if (tKeptPool != nullptr)
        return;
    try {
        pool_ = std::make_unique<Pool>();
        tKeptPool = pool_.get();
    } catch (const std::bad_alloc&) {
        // Without a pool, each exchange has connections of its own.
    }
}

KeptConnections::~KeptConnections() {
    if (pool_)
        tKeptPool = nullptr;
}

const ExchangeLimits& CurrentExchangeLimits() {
    return Limits();
}

void SetExchangeLimits(const ExchangeLimits& limits) {
    Limits() = limits;
}

Exchange PerformRequest(const RequestSettings& settings, const BodySink& sink) {
    InitHttpTransport();
    // Without kept connections, the exchange's connection closes with a pool of its own.
    std::optional<KeptConnections::Pool> ownPool;
    KeptConnections::Pool& pool = tKeptPool != nullptr ? *tKeptPool : ownPool.emplace();
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) {
        HttpTrace("Failed to initialize http session.\n");
        return Exchange{1, false, -1};
    }
    if (!PlainHostName(settings.host))
        return Exchange{kErrorWinHttpNameNotResolved, false, -1};
    CURL* e = easy.get();
    const std::string url =
        (settings.https ? "https://" : "http://") + settings.host + EscapePath(settings.path);
    HeaderList headers = RequestHeaders(settings);
    HeaderList connectTo = ConnectToList();
    Transfer transfer(e, &sink);
    transfer.fileTransfer = settings.fileTransfer;
    transfer.sameHostRedirectsOnly = settings.postBody.has_value();

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    if (settings.postBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, settings.postBody->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(settings.postBody->size()));
    }
    ApplyTls(e, settings.https);
    ApplyProxy(e);
    ApplyTimeouts(e, settings.shortTimeouts, transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_SHARE, pool.share.get());
    return Outcome(e, Run(pool.multi.get(), e), transfer);
}

std::string TickAgentName() {
    char agent[64];
    std::snprintf(agent, sizeof agent, "%s_%d", "QuendleGameStarter",
                  static_cast<int32_t>(platform::GetTickCount()));
    return agent;
}

RequestSettings NoCacheGet(bool https, const std::string& hostPath, const std::string& suffix) {
    HostPath target = SplitHostPath(hostPath, suffix);
    RequestSettings settings;
    settings.agent = TickAgentName();
    settings.https = https;
    settings.host = target.host;
    settings.path = target.path;
    settings.headers = {"Cache-Control:no-cache"};
    return settings;
}

HostPath SplitHostPath(const std::string& hostPath, const std::string& suffix) {
    size_t slash = hostPath.find('/');
    if (slash == std::string::npos)
        return {hostPath, suffix};
    return {hostPath.substr(0, slash), hostPath.substr(slash) + suffix};
}

void HttpTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void TraceBrokenBody(const Exchange& exchange, bool lineEnd) {
    if (exchange.result == kErrorWinHttpTimeout) {
        HttpTrace("Data not available. %d\n", static_cast<int>(exchange.result));
    } else if (lineEnd) {
        HttpTrace("Http read data error. %d\n", static_cast<int>(exchange.result));
    } else {
        HttpTrace("Http read data error. %d", static_cast<int>(exchange.result));
    }
}

}  // namespace net
