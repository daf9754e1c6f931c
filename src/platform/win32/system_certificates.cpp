#include "platform/system_certificates.h"

#include <windows.h>
// After windows.h.
#include <wincrypt.h>

#include <cstring>

namespace platform {

namespace {

const char* UsageOid(RootPurpose purpose) {
    return purpose == RootPurpose::kCodeSigning ? szOID_PKIX_KP_CODE_SIGNING
                                                : szOID_PKIX_KP_SERVER_AUTH;
}

// Whether the store trusts the certificate for `oid`. A certificate without usages (neither
// extension nor property) serves every purpose; an empty list otherwise means none.
bool TrustedFor(PCCERT_CONTEXT certificate, const char* oid) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size))
        return false;
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    SetLastError(ERROR_SUCCESS);
    if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size))
        return false;
    if (usage->cUsageIdentifier == 0)
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], oid) == 0)
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> SystemRootCertificates(RootPurpose purpose) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr)
        return std::vector<std::string>{};
    std::vector<std::string> certificates;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
        if (TrustedFor(certificate, UsageOid(purpose))) {
            certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                      certificate->cbCertEncoded);
        }
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace platform
