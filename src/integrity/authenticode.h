#pragma once
// Authenticode: the PKCS #7 signature in a PE file's certificate table, whose content
// (SpcIndirectDataContent) carries the digest of the file's image.
#include <cstdint>
#include <span>
#include <vector>

#include "integrity/signed_data.h"

namespace integrity {

inline constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

// What an Authenticode signature says about the file: the digest of its image, and the bytes
// that the signer's message-digest attribute covers (the SpcIndirectDataContent's value).
struct IndirectData {
    const EVP_MD* imageDigestAlgorithm = nullptr;
    std::vector<uint8_t> imageDigest;
    std::span<const uint8_t> signedContent;
};

// 0, or the trust error number of what is wrong with the message's content.
uint32_t ReadIndirectData(const SignedData& data, IndirectData& out);

}  // namespace integrity
