#pragma once
// The code-signature check reads a file by path: the fuzz input goes into an in-memory file,
// named through /proc so that no disk is touched.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "integrity/code_signature.h"
#include "integrity/trust_error.h"
#include "platform/win32_error.h"

namespace signaturefuzz {

inline const std::string& InputPath(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("signature-fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    return path;
}

inline bool KnownResult(uint32_t result) {
    using namespace integrity;
    static constexpr uint32_t kKnown[] = {0u,
                                          1u,
                                          platform::kErrorBadExeFormat,
                                          kNteBadSignature,
                                          kNteBadAlgid,
                                          kCryptEUnknownAlgo,
                                          kCryptEInvalidMsgType,
                                          kCryptEHashValue,
                                          kCryptENotFound,
                                          kCryptEBadMsg,
                                          kCryptENoSigner,
                                          kCryptEAsn1BadTag,
                                          kTrustESystemError,
                                          kTrustECertSignature,
                                          kTrustEBadDigest,
                                          kTrustENoSignature,
                                          kCertEUntrustedRoot,
                                          kCertEChaining,
                                          kCertEWrongUsage,
                                          kTrustEExplicitDistrust};
    return std::find(std::begin(kKnown), std::end(kKnown), result) != std::end(kKnown);
}

// Seeds are signed for this name, so mutants reach the digest and signature checks. Whatever
// the bytes, the result is one the callers know.
inline void Check(const uint8_t* data, size_t size) {
    if (!KnownResult(CheckCodeSignature(InputPath(data, size), "Brisvale Games Corp.")))
        std::abort();
}

}  // namespace signaturefuzz
