#pragma once
// The machine's trusted root certificates and the certificates it distrusts, for the program's
// own TLS and signature checks. Only the machine's stores count, never the user's: the
// starter runs elevated, and any user may add to their own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a root certificate is trusted for.
enum class RootPurpose { kServerAuthentication, kCodeSigning };

// Each root certificate of the machine's trust store that the store trusts for `purpose`, as DER
// bytes. Nothing where the system keeps its roots in files that the TLS library finds by itself
// (its default paths, POSIX); Windows hands over the local machine's ROOT store, without the
// roots whose enhanced key usage (their extension, or the property the store gives them) leaves
// `purpose` out.
std::optional<std::vector<std::string>> SystemRootCertificates(RootPurpose purpose);

// Each certificate the machine distrusts, as DER: no chain that holds one may be trusted,
// whatever it leads to. 0, or the Windows error number of a store that could not be read; a
// machine without the store distrusts nothing. Windows reads the local machine's Disallowed
// store; POSIX has no such store and answers 0 and nothing.
uint32_t DistrustedCertificates(std::vector<std::string>& out);

}  // namespace platform
