#pragma once
// Windows trust-verification and cryptographic-message error numbers. The code-signature check
// returns them, and they reach telemetry and messages that operators read, so they keep their
// Windows values.
#include <cstdint>

namespace integrity {

// NTE_BAD_SIGNATURE: the signer's signature does not verify.
inline constexpr uint32_t kNteBadSignature = 0x80090006;
// NTE_BAD_ALGID: a known digest too weak to trust (SHA-1, MD5), in the file's digest, the
// signer's or a certificate's signature; Windows gives it for the digests its trust check
// turns down.
inline constexpr uint32_t kNteBadAlgid = 0x80090008;
// CRYPT_E_UNKNOWN_ALGO: a digest or signature algorithm that is not taken.
inline constexpr uint32_t kCryptEUnknownAlgo = 0x80091002;
// CRYPT_E_INVALID_MSG_TYPE: the message is not signed data.
inline constexpr uint32_t kCryptEInvalidMsgType = 0x80091004;
// CRYPT_E_HASH_VALUE: the signed message digest differs from the content's.
inline constexpr uint32_t kCryptEHashValue = 0x80091007;
// CRYPT_E_NOT_FOUND: the signer's certificate is not in the message.
inline constexpr uint32_t kCryptENotFound = 0x80092004;
// CRYPT_E_BAD_MSG: the signature's structure is not what the file form needs.
inline constexpr uint32_t kCryptEBadMsg = 0x8009200D;
// CRYPT_E_NO_SIGNER: signed data without a signer.
inline constexpr uint32_t kCryptENoSigner = 0x8009200E;
// CRYPT_E_ASN1_BADTAG: the signature is not valid DER, or a name is not text.
inline constexpr uint32_t kCryptEAsn1BadTag = 0x8009310B;
// TRUST_E_SYSTEM_ERROR: the machine's distrusted certificates could not be read.
inline constexpr uint32_t kTrustESystemError = 0x80096001;
// TRUST_E_CERT_SIGNATURE: a certificate's signature in the chain does not verify.
inline constexpr uint32_t kTrustECertSignature = 0x80096004;
// TRUST_E_BAD_DIGEST: the file's digest differs from the signed one.
inline constexpr uint32_t kTrustEBadDigest = 0x80096010;
// TRUST_E_NOSIGNATURE: the file carries no signature.
inline constexpr uint32_t kTrustENoSignature = 0x800B0100;
// CERT_E_UNTRUSTEDROOT: the chain ends in a root that is not trusted.
inline constexpr uint32_t kCertEUntrustedRoot = 0x800B0109;
// CERT_E_CHAINING: no chain to a trusted root can be built.
inline constexpr uint32_t kCertEChaining = 0x800B010A;
// CERT_E_WRONG_USAGE: the signer's certificate, or a CA above it, is not meant for code
// signing.
inline constexpr uint32_t kCertEWrongUsage = 0x800B0110;
// TRUST_E_EXPLICIT_DISTRUST: the chain holds a certificate the machine distrusts.
inline constexpr uint32_t kTrustEExplicitDistrust = 0x800B0111;

}  // namespace integrity
