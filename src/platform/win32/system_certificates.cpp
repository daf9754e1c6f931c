#include "platform/system_certificates.h"

#include <windows.h>
// After windows.h.
#include <wincrypt.h>

namespace platform {

std::optional<std::vector<std::string>> SystemRootCertificates() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr)
        return std::vector<std::string>{};
    std::vector<std::string> certificates;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                  certificate->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace platform
