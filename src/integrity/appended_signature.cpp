/*
 * Splits a file that ends with the appended-signature marker into the signed content and the PKCS
 * #7 signature, checking the fixed descriptor that sits between them. The spans placed in `out`
 * point into the caller's bytes.
 */
#include "integrity/appended_signature.h"

#include <algorithm>

#include "integrity/trust_error.h"

namespace integrity {

namespace {

constexpr uint8_t kIdTypePkcs7 = 2;

bool EndsWithMarker(std::span<const uint8_t> file) {
    if (file.size() < kAppendedSignatureMarker.size())
        return false;
    auto tail = file.last(kAppendedSignatureMarker.size());
    return std::equal(tail.begin(), tail.end(), kAppendedSignatureMarker.begin());
}

uint32_t BigEndian32(std::span<const uint8_t, 4> bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

}  // namespace

uint32_t FindAppendedSignature(std::span<const uint8_t> file, AppendedSignature& out) {
    if (!EndsWithMarker(file))
        return kTrustENoSignature;
    // The trailer is the 28-byte marker plus the 12-byte descriptor, 40 bytes in all. A file that
    // has the marker but is too short to also hold the descriptor is malformed rather than
    // unsigned.
    const size_t trailer = kAppendedSignatureMarker.size() + kAppendedSignatureDescriptorSize;
    if (file.size() < trailer)
        return kCryptEBadMsg;
    auto descriptor = file.subspan(file.size() - trailer, kAppendedSignatureDescriptorSize);
    // algorithm, hash, type, signer length, key-id length, padding[3], length (big-endian)
    const bool zeroFields =
        std::all_of(descriptor.begin(), descriptor.begin() + 2, [](uint8_t b) { return b == 0; }) &&
        std::all_of(descriptor.begin() + 3, descriptor.begin() + 8,
                    [](uint8_t b) { return b == 0; });
    // Bytes 00 00 01 F4 read as 500.
    const size_t signatureSize = BigEndian32(descriptor.subspan<8, 4>());
    if (!zeroFields || descriptor[2] != kIdTypePkcs7 || signatureSize == 0 ||
        signatureSize > file.size() - trailer)
        return kCryptEBadMsg;
    // Example: a 1000-byte file whose descriptor gives 500 leaves 1000 - 40 - 500 = 460 bytes of
    // content, and the signature occupies bytes 460 to 959.
    const size_t contentSize = file.size() - trailer - signatureSize;
    out.content = file.first(contentSize);
    out.signature = file.subspan(contentSize, signatureSize);
    return 0;
}

}  // namespace integrity
