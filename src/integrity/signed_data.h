#pragma once
// The PKCS #7 signed-data message that a program file carries, read with OpenSSL for its first
// signer. Later signers (nested signatures) are never looked at.
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace integrity {

struct Pkcs7Free {
    void operator()(PKCS7* message) const { PKCS7_free(message); }
};

struct SignedData {
    std::unique_ptr<PKCS7, Pkcs7Free> message;
    // Owned by `message`.
    PKCS7_SIGNER_INFO* signer = nullptr;
    // The signer's certificate, found by issuer and serial number among the message's own.
    X509* signerCertificate = nullptr;
    // The signer's digest algorithm.
    const EVP_MD* digest = nullptr;
};

// Reads a DER signed-data message and finds its first signer and that signer's certificate.
// 0, or the trust error number of what is wrong.
uint32_t ReadSignedData(std::span<const uint8_t> der, SignedData& out);

// The encapsulated content's type (a NID; NID_undef for types OpenSSL does not name).
int ContentType(const SignedData& data);
// No content travels in the message: the signature is over bytes kept elsewhere.
bool IsDetached(const SignedData& data);
// The DER encoding of embedded content that is a SEQUENCE (Authenticode's); empty otherwise.
std::span<const uint8_t> EmbeddedSequence(const SignedData& data);
// The encapsulated content's type is the object identifier `oid` (dotted text).
bool ContentTypeIs(const SignedData& data, const char* oid);

// Verifies the first signer's signature for content whose digest (with `data.digest`) is
// `contentDigest`: with signed attributes, their message digest must equal it and the signature
// must cover them; without, the signature covers the digest itself.
uint32_t VerifySignerSignature(const SignedData& data, std::span<const uint8_t> contentDigest);

// The signer's certificate must allow code signing (an extended key usage that names it, or,
// only with `roots`, none), and its chain, built from the message's own certificates, must lead
// to a trust anchor: any certificate of `roots` (PEM) when given, else a root of `systemRoots`
// (PEM), else a root of the system's trust bundle. Anchors given without a certificate trust
// nothing. Every CA of the chain with an extended key usage must name code signing in it; no
// certificate below the anchor may be signed with SHA-1 or MD5 (NTE_BAD_ALGID); none may be one
// the machine distrusts (TRUST_E_EXPLICIT_DISTRUST). Validity periods are not checked. 0, or a
// trust error number.
uint32_t VerifySignerChain(const SignedData& data, const std::optional<std::string>& roots,
                           const std::optional<std::string>& systemRoots);

}  // namespace integrity
