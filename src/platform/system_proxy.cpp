/*
 * Turns a WinHTTP proxy list and bypass list into a libcurl proxy address and comma-separated
 * bypass hosts. ListEntries splits both lists, ChosenProxy picks one proxy entry and ProxyAddress
 * gives it a scheme. CurlBypassList rewrites the bypass entries and runs only when a proxy was
 * chosen.
 */
#include "platform/system_proxy.h"

#include <string_view>
#include <vector>

namespace platform {

namespace {

// WinHTTP separates entries with semicolons or white space.
std::vector<std::string_view> ListEntries(std::string_view list) {
    std::vector<std::string_view> entries;
    size_t start = 0;
    // Using <= keeps the last entry that ends at list.size(); runs of separators give empty
    // ranges, which are skipped. For example, "a; b" gives "a" and "b".
    while (start <= list.size()) {
        size_t end = list.find_first_of("; \t\r\n", start);
        if (end == std::string_view::npos)
            end = list.size();
        if (end > start)
            entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string ProxyAddress(std::string_view entry) {
    if (entry.empty() || entry.find("://") != std::string_view::npos)
        return std::string(entry);
    return "http://" + std::string(entry);
}

std::string ChosenProxy(std::string_view proxies) {
    std::string_view plain;
    std::string_view forHttp;
    for (std::string_view entry : ListEntries(proxies)) {
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (plain.empty())
                plain = entry;
            continue;
        }
        const std::string_view scheme = entry.substr(0, equals);
        if (scheme == "https")
            return ProxyAddress(entry.substr(equals + 1));
        if (scheme == "http" && forHttp.empty())
            forHttp = entry.substr(equals + 1);
    }
    // Otherwise the first plain entry beats the first http= one; with neither the result is "", a
    // direct connection.
    return ProxyAddress(!plain.empty() ? plain : forHttp);
}

std::string CurlBypassList(std::string_view bypass) {
    std::string hosts;
    for (std::string_view entry : ListEntries(bypass)) {
        if (entry == "<local>")
            continue;
        // "*.example.com" becomes "example.com"; a bare "*." ends up empty and is skipped.
        if (entry.starts_with("*."))
            entry.remove_prefix(2);
        if (entry.empty())
            continue;
        if (!hosts.empty())
            hosts += ',';
        hosts += entry;
    }
    return hosts;
}

}  // namespace

ProxySetting ProxyFromWinHttpLists(const std::string& proxies, const std::string& bypass) {
    ProxySetting setting;
    setting.proxy = ChosenProxy(proxies);
    // With no proxy the bypass list stays empty.
    if (!setting.proxy.empty())
        setting.bypass = CurlBypassList(bypass);
    return setting;
}

}  // namespace platform
