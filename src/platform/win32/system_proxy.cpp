/*
 * Reads the machine-wide WinHTTP default proxy and turns it into a ProxySetting. A failed read, or
 * an access type other than a named proxy, gives an empty setting, never nullopt.
 */
#include "platform/system_proxy.h"

#include <windows.h>
// After windows.h.
#include <winhttp.h>

#include "platform/win32/wide.h"

namespace platform {

namespace {

std::string TakeText(LPWSTR text) {
    if (text == nullptr)
        return "";
    std::string narrow = win32::Narrow(text);
    // WinHTTP allocates the proxy lists with GlobalAlloc, so the caller must free them.
    GlobalFree(text);
    return narrow;
}

// Loaded from the system folder only, never from the program's folder or the search path.
BOOL GetDefaultProxy(WINHTTP_PROXY_INFO* info) {
    HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winhttp == nullptr)
        return FALSE;
    using Getter = BOOL(WINAPI*)(WINHTTP_PROXY_INFO*);
    auto get = reinterpret_cast<Getter>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetDefaultProxyConfiguration")));
    const BOOL read = get != nullptr && get(info);
    FreeLibrary(winhttp);
    return read;
}

}  // namespace

std::optional<ProxySetting> SystemProxy() {
    WINHTTP_PROXY_INFO info{};
    if (!GetDefaultProxy(&info))
        return ProxySetting{};
    // Both lists are taken before the access-type check, so the early return below leaves neither
    // unfreed.
    std::string proxies = TakeText(info.lpszProxy);
    std::string bypass = TakeText(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        return ProxySetting{};
    return ProxyFromWinHttpLists(proxies, bypass);
}

}  // namespace platform
