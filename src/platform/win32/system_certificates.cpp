#include "platform/system_certificates.h"

#include <windows.h>
// After windows.h.
#include <wincrypt.h>

#include <cstring>
#include <vector>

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

// A system store of the local machine, read-only: only administrators change it. The current
// user's stores, which CertOpenSystemStoreW merges in, are left out. Null when it is missing.
HCERTSTORE OpenMachineStore(const wchar_t* name) {
    return CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
        name);
}

// The DER of each certificate of `store` that `take` accepts; the store is closed.
template <typename Take>
std::vector<std::string> Certificates(HCERTSTORE store, Take take) {
    std::vector<std::string> certificates;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
        if (take(certificate)) {
            certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                      certificate->cbCertEncoded);
        }
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace

std::optional<std::vector<std::string>> SystemRootCertificates(RootPurpose purpose) {
    HCERTSTORE store = OpenMachineStore(L"ROOT");
    if (store == nullptr)
        return std::vector<std::string>{};
    return Certificates(store, [oid = UsageOid(purpose)](PCCERT_CONTEXT certificate) {
        return TrustedFor(certificate, oid);
    });
}

uint32_t DistrustedCertificates(std::vector<std::string>& out) {
    out.clear();
    HCERTSTORE store = OpenMachineStore(L"Disallowed");
    if (store == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return 0;
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    out = Certificates(store, [](PCCERT_CONTEXT) { return true; });
    return 0;
}

}  // namespace platform
