#pragma once
// The machine's trusted root certificates, for the program's own TLS and signature checks.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a root certificate is trusted for.
enum class RootPurpose { kServerAuthentication, kCodeSigning };

// Each root certificate of the machine's trust store that the store trusts for `purpose`, as DER
// bytes. Nothing where the system keeps its roots in files that the TLS library finds by itself
// (its default paths, POSIX); Windows hands over its ROOT store, without the roots whose
// enhanced key usage (their extension, or the property the store gives them) leaves `purpose`
// out.
std::optional<std::vector<std::string>> SystemRootCertificates(RootPurpose purpose);

}  // namespace platform
