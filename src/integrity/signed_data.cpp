#include "integrity/signed_data.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>

#include "integrity/digest.h"
#include "integrity/trust_error.h"
#include "net/distrusted_certificates.h"
#include "platform/system_certificates.h"

namespace integrity {

namespace {

template <typename T, void (*FreeFunction)(T*)>
struct Free {
    void operator()(T* p) const { FreeFunction(p); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;

std::span<const uint8_t> ValueBytes(const ASN1_STRING* value) {
    if (value == nullptr || value->data == nullptr || value->length <= 0)
        return {};
    return {value->data, static_cast<size_t>(value->length)};
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

uint32_t FindFirstSigner(SignedData& data) {
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(data.message.get());
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) <= 0)
        return kCryptENoSigner;
    data.signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    const PKCS7_ISSUER_AND_SERIAL* id = data.signer->issuer_and_serial;
    STACK_OF(X509)* certificates = data.message->d.sign->cert;
    if (id == nullptr || certificates == nullptr)
        return kCryptENotFound;
    data.signerCertificate = X509_find_by_issuer_and_serial(certificates, id->issuer, id->serial);
    if (data.signerCertificate == nullptr)
        return kCryptENotFound;
    return SignatureDigest(data.signer->digest_alg, data.digest);
}

// The signed message-digest attribute; empty when missing or not an OCTET STRING (its type is
// checked before its value is read as one).
std::span<const uint8_t> SignedMessageDigest(const PKCS7_SIGNER_INFO* signer) {
    const ASN1_TYPE* value = PKCS7_get_signed_attribute(signer, NID_pkcs9_messageDigest);
    if (value == nullptr || value->type != V_ASN1_OCTET_STRING)
        return {};
    return ValueBytes(value->value.octet_string);
}

// 0 for a signature algorithm that the signer's key verifies with the signer's digest. One
// that names a digest of its own (sha1WithRSAEncryption, ecdsa-with-SHA1) must name one that
// signatures may use, whatever the signer's digest says.
uint32_t SignatureAlgorithmError(const PKCS7_SIGNER_INFO* signer) {
    if (signer->digest_enc_alg == nullptr)
        return kCryptEUnknownAlgo;
    const int nid = OBJ_obj2nid(signer->digest_enc_alg->algorithm);
    // PSS needs parameters that the key's default verification does not take.
    if (nid == NID_rsassaPss)
        return kCryptEUnknownAlgo;
    int digestNid = NID_undef;
    if (OBJ_find_sigid_algs(nid, &digestNid, nullptr) == 1 && digestNid != NID_undef) {
        const EVP_MD* named = nullptr;
        return SignatureDigest(digestNid, named);
    }
    return 0;
}

bool VerifyOverDigest(EVP_PKEY* key, const EVP_MD* digest, std::span<const uint8_t> value,
                      std::span<const uint8_t> signature) {
    PkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(context.get(), digest) == 1 &&
           EVP_PKEY_verify(context.get(), signature.data(), signature.size(), value.data(),
                           value.size()) == 1;
}

bool VerifyOverBytes(EVP_PKEY* key, const EVP_MD* digest, std::span<const uint8_t> bytes,
                     std::span<const uint8_t> signature) {
    MdCtxPtr context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes.data(),
                            bytes.size()) == 1;
}

// The signed attributes as the signature covers them: their DER as a SET OF, in the order
// they travel.
std::vector<uint8_t> SignedAttributesDer(STACK_OF(X509_ATTRIBUTE) * attributes) {
    unsigned char* der = nullptr;
    int size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &der,
                             ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (size <= 0)
        return {};
    std::vector<uint8_t> result(der, der + size);
    OPENSSL_free(der);
    return result;
}

uint32_t LoadRoots(const std::string& pem, X509_STORE* store) {
    if (pem.size() > INT_MAX)
        return kCertEUntrustedRoot;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int count = 0;
    while (bio) {
        X509Ptr root(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!root)
            break;
        if (X509_STORE_add_cert(store, root.get()) == 1)
            ++count;
    }
    return count > 0 ? 0 : kCertEUntrustedRoot;
}

// The machine's own trust anchors: the certificates its store hands over (Windows), or the TLS
// library's default paths where the system keeps them in files.
uint32_t LoadSystemRoots(X509_STORE* store) {
    const auto certificates = platform::SystemRootCertificates(platform::RootPurpose::kCodeSigning);
    if (!certificates)
        return X509_STORE_set_default_paths(store) == 1 ? 0 : kCertEUntrustedRoot;
    int count = 0;
    for (const std::string& der : *certificates) {
        if (der.size() > LONG_MAX)
            continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr root(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        if (root && X509_STORE_add_cert(store, root.get()) == 1)
            ++count;
    }
    return count > 0 ? 0 : kCertEUntrustedRoot;
}

bool NamesCodeSigning(X509* certificate) {
    return (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

bool HasExtendedKeyUsage(X509* certificate) {
    return (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0;
}

// Only a certificate meant for code signing may sign programs. One without the extension is
// taken only under roots the operator chose for code signing: a TLS authority may have issued
// it for anything.
bool AllowsCodeSigning(X509* certificate, bool codeSigningRoots) {
    return HasExtendedKeyUsage(certificate) ? NamesCodeSigning(certificate) : codeSigningRoots;
}

// A CA whose extended key usage leaves code signing out cannot vouch for a signer: one limited
// to TLS servers must not be able to issue a program's signer. A CA without the extension is
// limited by nothing. anyExtendedKeyUsage counts for nothing, as for the signer.
bool CasAllowCodeSigning(STACK_OF(X509) * chain) {
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        X509* ca = sk_X509_value(chain, i);
        if (HasExtendedKeyUsage(ca) && !NamesCodeSigning(ca))
            return false;
    }
    return true;
}

uint32_t DistrustError(STACK_OF(X509) * chain) {
    switch (net::ChainDistrust(chain)) {
        case net::Distrust::kNone:
            return 0;
        case net::Distrust::kDistrusted:
            return kTrustEExplicitDistrust;
        default:
            return kTrustESystemError;
    }
}

uint32_t ChainError(int verifyError) {
    switch (verifyError) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return kCertEUntrustedRoot;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return kTrustECertSignature;
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return kNteBadAlgid;
        default:
            return kCertEChaining;
    }
}

}  // namespace

uint32_t ReadSignedData(std::span<const uint8_t> der, SignedData& out) {
    out = SignedData{};
    if (der.empty() || der.size() > LONG_MAX)
        return kCryptEAsn1BadTag;
    const unsigned char* cursor = der.data();
    out.message.reset(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!out.message)
        return kCryptEAsn1BadTag;
    if (!PKCS7_type_is_signed(out.message.get()) || out.message->d.sign == nullptr ||
        out.message->d.sign->contents == nullptr)
        return kCryptEInvalidMsgType;
    return FindFirstSigner(out);
}

int ContentType(const SignedData& data) {
    return OBJ_obj2nid(data.message->d.sign->contents->type);
}

bool ContentTypeIs(const SignedData& data, const char* oid) {
    char text[80];
    int size = OBJ_obj2txt(text, sizeof text, data.message->d.sign->contents->type, 1);
    return size > 0 && static_cast<size_t>(size) < sizeof text && std::string(text) == oid;
}

bool IsDetached(const SignedData& data) {
    return data.message->d.sign->contents->d.ptr == nullptr;
}

std::span<const uint8_t> EmbeddedSequence(const SignedData& data) {
    PKCS7* content = data.message->d.sign->contents;
    if (content->d.ptr == nullptr || !PKCS7_type_is_other(content))
        return {};
    const ASN1_TYPE* other = content->d.other;
    if (other->type != V_ASN1_SEQUENCE)
        return {};
    return ValueBytes(other->value.sequence);
}

uint32_t VerifySignerSignature(const SignedData& data, std::span<const uint8_t> contentDigest) {
    EVP_PKEY* key = X509_get0_pubkey(data.signerCertificate);
    if (key == nullptr)
        return kCryptEUnknownAlgo;
    if (uint32_t error = SignatureAlgorithmError(data.signer))
        return error;
    std::span<const uint8_t> signature = ValueBytes(data.signer->enc_digest);
    STACK_OF(X509_ATTRIBUTE)* attributes = data.signer->auth_attr;
    if (sk_X509_ATTRIBUTE_num(attributes) <= 0) {
        return VerifyOverDigest(key, data.digest, contentDigest, signature) ? 0 : kNteBadSignature;
    }
    if (!SameBytes(SignedMessageDigest(data.signer), contentDigest))
        return kCryptEHashValue;
    std::vector<uint8_t> signedAttributes = SignedAttributesDer(attributes);
    if (signedAttributes.empty())
        return kCryptEBadMsg;
    return VerifyOverBytes(key, data.digest, signedAttributes, signature) ? 0 : kNteBadSignature;
}

uint32_t VerifySignerChain(const SignedData& data, const std::optional<std::string>& roots,
                           const std::optional<std::string>& systemRoots) {
    X509StorePtr anchors(X509_STORE_new());
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!anchors || !context)
        return kCertEChaining;
    unsigned long flags = X509_V_FLAG_NO_CHECK_TIME;
    if (roots) {
        if (uint32_t error = LoadRoots(*roots, anchors.get()))
            return error;
        // Pinned certificates are anchors even when they are issuing CAs, not roots.
        flags |= X509_V_FLAG_PARTIAL_CHAIN;
    } else if (systemRoots) {
        if (uint32_t error = LoadRoots(*systemRoots, anchors.get()))
            return error;
    } else if (uint32_t error = LoadSystemRoots(anchors.get())) {
        return error;
    }
    if (X509_STORE_CTX_init(context.get(), anchors.get(), data.signerCertificate,
                            data.message->d.sign->cert) != 1)
        return kCertEChaining;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_flags(parameters, flags);
    // The extended key usages are checked below, for the signer and each CA alike.
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_ANY);
    // Level 1 refuses certificates signed with SHA-1 or MD5 (the anchor's own signature is
    // never checked) and keys shorter than 80 bits of strength.
    X509_VERIFY_PARAM_set_auth_level(parameters, 1);
    if (X509_verify_cert(context.get()) != 1)
        return ChainError(X509_STORE_CTX_get_error(context.get()));
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    if (uint32_t error = DistrustError(chain))
        return error;
    if (!AllowsCodeSigning(data.signerCertificate, roots.has_value()) ||
        !CasAllowCodeSigning(chain))
        return kCertEWrongUsage;
    return 0;
}

}  // namespace integrity
