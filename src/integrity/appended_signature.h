#pragma once
// Signatures appended to a program file the way Linux kernel modules carry them: a detached
// PKCS #7 signature over every byte before it, a 12-byte descriptor (algorithm 0, hash 0,
// identifier type 2 = PKCS #7, signer and key-id lengths 0, three zero bytes, the signature's
// length as a big-endian 32-bit number) and the marker "~Module signature appended~\n".
#include <cstdint>
#include <span>
#include <string_view>

namespace integrity {

inline constexpr std::string_view kAppendedSignatureMarker = "~Module signature appended~\n";
inline constexpr size_t kAppendedSignatureDescriptorSize = 12;

struct AppendedSignature {
    std::span<const uint8_t> content;    // the bytes the signature covers
    std::span<const uint8_t> signature;  // DER PKCS #7 signed data
};

// 0; TRUST_E_NOSIGNATURE when the file does not end with the marker; CRYPT_E_BAD_MSG when
// the descriptor is not one this reader takes or its length does not fit the file.
uint32_t FindAppendedSignature(std::span<const uint8_t> file, AppendedSignature& out);

}  // namespace integrity
