#pragma once
// Who may change a file or folder, by its owner and access list. Private to the Windows side of
// the platform layer and its tests.
#include <windows.h>

#include <string>
#include <vector>

namespace platform::win32 {

// Rights that change an object: its content or a folder's entries, its name, its access list or
// owner.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// Rights over a folder above an object that let one swap the object: removing or renaming an
// entry, renaming the folder itself, rewriting its access list or taking it over.
constexpr ACCESS_MASK kSwapRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

// The accounts that may hold such rights: Administrators, SYSTEM and TrustedInstaller, and this
// process's user when no program of the user's runs with fewer rights than this one. An elevated
// process with a split token (UAC) trusts only the first three, since the user's unelevated
// programs act as the same user. Without elevation, with UAC off, or under Wine (where every
// program of the Unix user has the same rights and files keep no access lists of their own, only
// ones made up from their mode), the user is trusted too.
class TrustedAccounts {
public:
    // The trust of this process, as above.
    static const TrustedAccounts& OfThisProcess();
    // Administrators, SYSTEM and TrustedInstaller; `user` too when given.
    explicit TrustedAccounts(PSID user = nullptr);

    bool Contains(PSID account) const;

private:
    std::vector<std::vector<BYTE>> accounts_;
};

// Whether only trusted accounts may use `rights` on an object with `descriptor` (owner and
// access list): the owner, who may always rewrite the list, is trusted, and so is every account
// that an allowing entry applying to the object grants one of the rights. A missing list allows
// everyone everything. Denying entries are not counted on, nor entries of other kinds.
bool DescriptorLetsOnlyTrustedChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights,
                                     const TrustedAccounts& trusted);

// The same for an open handle (READ_CONTROL) or a path; false when the descriptor can't be read.
bool OnlyTrustedMayChange(HANDLE object, ACCESS_MASK rights, const TrustedAccounts& trusted);
bool OnlyTrustedMayChange(const std::wstring& path, ACCESS_MASK rights,
                          const TrustedAccounts& trusted);

// OnlyTrustedMayChange with kChangeRights for the object at the full path `full`, and with
// kSwapRights for every folder above it up to its drive's root or its share.
bool OnlyTrustedMayChangeOrSwap(const std::wstring& full, const TrustedAccounts& trusted);

// The machine's program-data folder, from the system rather than from %ProgramData%, which the
// user's environment could set; "" when it cannot be had.
std::wstring ProgramDataFolder();

// A new folder at `path` whose access list, not inherited, gives Administrators and SYSTEM full
// control and everyone else nothing; an existing folder is left as it is. The Windows error.
DWORD CreateAdministratorsFolder(const std::wstring& path);

}  // namespace platform::win32
