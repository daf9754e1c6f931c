#pragma once
// The proxy that HTTP exchanges go through when the system, not the environment, decides.
#include <optional>
#include <string>

namespace platform {

struct ProxySetting {
    std::string proxy;   // "http://host:port"; "" for direct connections
    std::string bypass;  // hosts reached directly, comma-separated as libcurl takes them
};

// Windows: the machine's WinHTTP proxy (WinHttpGetDefaultProxyConfiguration), which only
// administrators set ("netsh winhttp set proxy"); direct connections when none is set. Of a
// per-scheme list ("http=a:80;https=b:443") the HTTPS entry wins, then the HTTP one. In the bypass
// list "<local>" has no libcurl form and is left out, and "*.example.com" becomes "example.com".
// POSIX: nothing, and libcurl reads the user's proxy variables as it always does.
std::optional<ProxySetting> SystemProxy();

// The setting of a WinHTTP proxy list and bypass list, as described above.
ProxySetting ProxyFromWinHttpLists(const std::string& proxies, const std::string& bypass);

}  // namespace platform
