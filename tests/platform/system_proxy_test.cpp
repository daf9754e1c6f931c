// The WinHTTP proxy setting as libcurl takes it: which entry of a list is used, and which bypass
// entries libcurl can express.
#include <gtest/gtest.h>

#include "platform/system_proxy.h"

namespace {

TEST(SystemProxy, WinHttpListsBecomeOneProxyAndABypassList) {
    struct Case {
        const char* proxies;
        const char* bypass;
        const char* proxy;
        const char* curlBypass;
    } cases[] = {
        {"", "", "", ""},
        {"", "<local>;*.corp.example", "", ""},
        {"proxy.example:8080", "", "http://proxy.example:8080", ""},
        {"http://proxy.example:8080", "", "http://proxy.example:8080", ""},
        {"http=a.example:80;https=b.example:443", "", "http://b.example:443", ""},
        {"http=a.example:80 ftp=c.example:21", "", "http://a.example:80", ""},
        {"ftp=c.example:21", "", "", ""},
        {"socks=s.example:1080; plain.example:3128", "", "http://plain.example:3128", ""},
        {"proxy.example:8080", "<local>;*.corp.example  intranet;*.;", "http://proxy.example:8080",
         "corp.example,intranet"},
    };
    // SCOPED_TRACE names the input pair in any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proxies) + " / " + c.bypass);
        const platform::ProxySetting setting = platform::ProxyFromWinHttpLists(c.proxies, c.bypass);
        EXPECT_EQ(setting.proxy, c.proxy);
        EXPECT_EQ(setting.bypass, c.curlBypass);
    }
}

}  // namespace
