#include "platform/registry.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/win32/wide.h"

namespace platform {

namespace {

// Longer strings are refused: the starter reads paths and identifiers, never megabytes.
constexpr DWORD kValueSizeLimit = 1024 * 1024;

HKEY RootKey(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::kClassesRoot:
            return HKEY_CLASSES_ROOT;
        case RegistryRoot::kLocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegistryRoot::kUsers:
            return HKEY_USERS;
        case RegistryRoot::kCurrentUser:
            break;
    }
    return HKEY_CURRENT_USER;
}

REGSAM ViewFlag(RegistryView view) {
    return view == RegistryView::k64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

UniqueKey OpenKey(RegistryRoot root, const std::string& keyPath, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootKey(root), win32::Wide(keyPath).c_str(), 0, access, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return UniqueKey(key);
}

// A key under the root that anyone who may write the root may write.
const char* ProbeKey(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::kClassesRoot:
            return "CLSID";
        case RegistryRoot::kUsers:
            return ".DEFAULT";
        default:
            return "SOFTWARE";
    }
}

}  // namespace

std::optional<std::string> RegistryQueryString(RegistryRoot root, const std::string& keyPath,
                                               const std::string& valueName, RegistryView view) {
    UniqueKey key = OpenKey(root, keyPath, KEY_QUERY_VALUE | ViewFlag(view));
    if (!key)
        return std::nullopt;
    const std::wstring name = win32::Wide(valueName);
    std::wstring data;
    for (DWORD size = 256 * sizeof(wchar_t);;) {
        // One unit more than asked, so that the text always ends in a NUL.
        data.assign(size / sizeof(wchar_t) + 1, L'\0');
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                                                reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA && size <= kValueSizeLimit)
            continue;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        data.resize(size / sizeof(wchar_t));
        break;
    }
    // The text ends at its first NUL, as every reader of the value sees it: the stored
    // terminator, or one inside a value written with more bytes than its text.
    data.resize(std::min(data.size(), data.find(L'\0')));
    return win32::Narrow(data);
}

PathProtection PrepareRegistryStore() {
    // The real registry guards its keys itself.
    PathProtection ready;
    ready.outcome = PathProtection::kProtected;
    return ready;
}

bool RegistryMayWrite(RegistryRoot root, RegistryView view) {
    return OpenKey(root, ProbeKey(root), KEY_SET_VALUE | KEY_CREATE_SUB_KEY | ViewFlag(view)) !=
           nullptr;
}

uint32_t RegistrySetString(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, const std::string& value,
                           RegistryView view) {
    // A value already as wanted is left alone: no write, no change time, no rights needed.
    if (RegistryQueryString(root, keyPath, valueName, view) == value)
        return ERROR_SUCCESS;
    HKEY opened = nullptr;
    LSTATUS status = RegCreateKeyExW(RootKey(root), win32::Wide(keyPath).c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE | ViewFlag(view), nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<uint32_t>(status);
    UniqueKey key(opened);
    const std::wstring data = win32::Wide(value);
    status = RegSetValueExW(key.get(), win32::Wide(valueName).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    return static_cast<uint32_t>(status);
}

}  // namespace platform
