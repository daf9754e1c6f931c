/*
 * Reads the machine's distrusted list once per process and matches each chain certificate against
 * it by its exact DER bytes.
 */
#include "net/distrusted_certificates.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_certificates.h"

namespace net {

namespace {

struct DistrustedList {
    uint32_t error = 0;
    std::vector<std::string> certificates;
};

const DistrustedList& MachineList() {
    // Runs on the first call only; a read error is kept, so every later lookup answers
    // kUnreadable.
    static const DistrustedList list = [] {
        DistrustedList read;
        read.error = platform::DistrustedCertificates(read.certificates);
        return read;
    }();
    return list;
}

std::string Der(X509* certificate) {
    unsigned char* der = nullptr;
    // With `der` null, i2d_X509 allocates the buffer; an empty string stands for failure.
    const int size = i2d_X509(certificate, &der);
    if (size <= 0)
        return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

Distrust ChainDistrust(STACK_OF(X509) * chain) {
    const DistrustedList& list = MachineList();
    if (list.error != 0)
        return Distrust::kUnreadable;
    // An empty list clears every chain without encoding any certificate.
    if (list.certificates.empty())
        return Distrust::kNone;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        const std::string der = Der(sk_X509_value(chain, i));
        // A certificate that cannot be encoded cannot be cleared either.
        if (der.empty() || std::find(list.certificates.begin(), list.certificates.end(), der) !=
                               list.certificates.end())
            return Distrust::kDistrusted;
    }
    return Distrust::kNone;
}

}  // namespace net
