#include "platform/system_certificates.h"

namespace platform {

std::optional<std::vector<std::string>> SystemRootCertificates(RootPurpose) {
    // OpenSSL and libcurl read the system's bundle from their default paths.
    return std::nullopt;
}

}  // namespace platform
