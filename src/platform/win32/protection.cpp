/*
 * Decides whether only a fixed set of trusted accounts can change a file or folder, and makes a
 * folder that gives full control to Administrators and SYSTEM alone. TrustedAccounts holds byte
 * copies of account SIDs. OfThisProcess builds that set once, from the elevation of the process
 * token. DescriptorLetsOnlyTrustedChange checks an owner and access list against the set, and the
 * two OnlyTrustedMayChange overloads fetch that descriptor from a handle or a path.
 * OnlyTrustedMayChangeOrSwap checks the object itself, then each folder above it with the narrower
 * swap rights.
 */
#include "platform/win32/protection.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

namespace platform::win32 {

namespace {

// Releases memory that the security functions return for LocalFree. LocalDescriptor wraps it so
// that a descriptor is freed on every return path.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalDescriptor = std::unique_ptr<void, LocalFreer>;

// TrustedInstaller's service account has no well-known number of its own.
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Copies exactly GetLengthSid bytes, so the SID must be valid. The copy outlives the system buffer
// it came from.
std::vector<BYTE> CopySid(PSID sid) {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// On failure this returns an empty vector, which Contains skips, so an account that cannot be
// built is never matched.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(type, nullptr, sid, &size))
        return {};
    return CopySid(sid);
}

std::vector<BYTE> SidFromText(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid))
        return {};
    std::vector<BYTE> copy = CopySid(sid);
    // The system allocated this SID, so it is freed once it has been copied.
    LocalFree(sid);
    return copy;
}

bool RunsUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version, and the Windows one does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// This process's user, unless the process is elevated above the user's other programs.
std::vector<BYTE> UserTrustedBesideAdministrators() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::vector<BYTE> user;
    TOKEN_ELEVATION_TYPE elevation = TokenElevationTypeDefault;
    DWORD size = 0;
    // Only a full token from a split (UAC) pair counts as elevated above the user. A default or
    // limited token, or a failed query, leaves the user trusted.
    const bool split =
        GetTokenInformation(token, TokenElevationType, &elevation, sizeof elevation, &size) &&
        elevation == TokenElevationTypeFull;
    if (!split || RunsUnderWine()) {
        // TOKEN_USER points into this same buffer, so there is room for the largest SID after the
        // structure.
        BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
            user = CopySid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    }
    // On any failure `user` stays empty, and the process then trusts only the three fixed
    // accounts.
    CloseHandle(token);
    return user;
}

// The account and rights of an entry that allows something; null for other kinds.
PSID AllowedAccount(const ACE_HEADER* header, ACCESS_MASK& mask) {
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
        // Other entry types return null, which the caller treats as a failure.
        return nullptr;
    }
    // Both kinds begin alike: header, mask, then the account.
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    mask = allowed->Mask;
    return const_cast<DWORD*>(&allowed->SidStart);
}

bool IsDenying(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Where the folders above a full path end: after "C:\\" or "\\\\server\\share\\".
size_t RootLength(const std::wstring& full) {
    // "C:\x" gives 3. For "\\srv\share\a", the server ends at index 5 and the share at index 11,
    // so the result is 12. Any other form gives its whole length, so no folder above it is
    // checked.
    if (full.size() >= 3 && full[1] == L':')
        return 3;
    if (full.starts_with(L"\\\\")) {
        size_t server = full.find(L'\\', 2);
        size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
        return share == std::wstring::npos ? full.size() : share + 1;
    }
    return full.size();
}

}  // namespace

const TrustedAccounts& TrustedAccounts::OfThisProcess() {
    // This runs once, on the first call, and is shared afterwards. The vector only has to live
    // until the constructor has copied it.
    static const TrustedAccounts trusted = [] {
        std::vector<BYTE> user = UserTrustedBesideAdministrators();
        return TrustedAccounts(user.empty() ? nullptr : user.data());
    }();
    return trusted;
}

TrustedAccounts::TrustedAccounts(PSID user) {
    accounts_.push_back(WellKnownSid(WinBuiltinAdministratorsSid));
    accounts_.push_back(WellKnownSid(WinLocalSystemSid));
    accounts_.push_back(SidFromText(kTrustedInstaller));
    // A null or invalid `user` is dropped, which leaves the three fixed accounts.
    if (user != nullptr && IsValidSid(user))
        accounts_.push_back(CopySid(user));
}

bool TrustedAccounts::Contains(PSID account) const {
    for (const std::vector<BYTE>& trusted : accounts_) {
        if (!trusted.empty() && EqualSid(const_cast<BYTE*>(trusted.data()), account))
            return true;
    }
    return false;
}

bool DescriptorLetsOnlyTrustedChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights,
                                     const TrustedAccounts& trusted) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The owner may always rewrite the access list, so an absent or untrusted owner fails before
    // any entry is read.
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !trusted.Contains(owner)) {
        return false;
    }
    BOOL present = FALSE;
    PACL list = nullptr;
    // An absent or null list fails, because a null list allows everyone everything. An empty list
    // passes, and then only the owner may change the object.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present ||
        list == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Inherit-only entries apply only to children. Denying entries are not counted on, so they
        // neither pass nor fail the check.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || IsDenying(header->AceType))
            continue;
        ACCESS_MASK mask = 0;
        PSID account = AllowedAccount(header, mask);
        // An allowing entry of a kind not read here could grant anything.
        if (account == nullptr || ((mask & rights) != 0 && !trusted.Contains(account)))
            return false;
    }
    return true;
}

bool OnlyTrustedMayChange(HANDLE object, ACCESS_MASK rights, const TrustedAccounts& trusted) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    LocalDescriptor held(descriptor);
    return DescriptorLetsOnlyTrustedChange(descriptor, rights, trusted);
}

bool OnlyTrustedMayChange(const std::wstring& path, ACCESS_MASK rights,
                          const TrustedAccounts& trusted) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // GetNamedSecurityInfoW takes a non-const name, so it gets a copy.
    std::wstring name = path;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    LocalDescriptor held(descriptor);
    return DescriptorLetsOnlyTrustedChange(descriptor, rights, trusted);
}

bool OnlyTrustedMayChangeOrSwap(const std::wstring& full, const TrustedAccounts& trusted) {
    // The object itself is checked with the wider change rights first.
    if (!OnlyTrustedMayChange(full, kChangeRights, trusted))
        return false;
    const size_t root = RootLength(full);
    std::wstring folder = full;
    // For "C:\a\b" with root 3, the loop checks "C:\a" and then "C:\". At size 3 it stops.
    while (folder.size() > root) {
        const size_t separator = folder.find_last_of(L'\\');
        if (separator == std::wstring::npos)
            break;
        // "C:\\a" goes up to "C:\\", which keeps its separator.
        folder.resize(std::max(separator, root));
        if (!OnlyTrustedMayChange(folder, kSwapRights, trusted))
            return false;
    }
    return true;
}

std::wstring ProgramDataFolder() {
    PWSTR path = nullptr;
    std::wstring folder;
    // The returned path is freed whatever the outcome.
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

DWORD CreateAdministratorsFolder(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Protected (P): nothing inherited from the folder above, where users may create entries.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
        return GetLastError();
    }
    LocalDescriptor held(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The descriptor applies only to a folder that this call creates.
    if (CreateDirectoryW(path.c_str(), &attributes))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // An existing folder counts as success, and its list is neither checked nor changed.
    return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

}  // namespace platform::win32
