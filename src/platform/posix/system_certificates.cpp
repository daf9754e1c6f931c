#include "platform/system_certificates.h"

namespace platform {

std::optional<std::vector<std::string>> SystemRootCertificates(RootPurpose) {
    // OpenSSL and libcurl read the system's bundle from their default paths.
    return std::nullopt;
}

uint32_t DistrustedCertificates(std::vector<std::string>& out) {
    // The system's bundle is the whole of its trust: a certificate it distrusts is left out.
    out.clear();
    return 0;
}

}  // namespace platform
