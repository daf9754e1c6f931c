#pragma once
// The machine's trusted root certificates, for the program's own TLS and signature checks.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Each root certificate of the machine's trust store as DER bytes. Nothing where the system
// keeps its roots in files that the TLS library finds by itself (its default paths, POSIX);
// Windows hands over its ROOT store.
std::optional<std::vector<std::string>> SystemRootCertificates();

}  // namespace platform
