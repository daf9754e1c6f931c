#include "integrity/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "integrity/digest.h"
#include "integrity/trust_error.h"

namespace integrity {

namespace {

struct X509SigFree {
    void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};

// Reads one definite-length universal SEQUENCE from the front of `der`: `value` receives its
// contents and `rest` what follows it.
bool ReadSequence(std::span<const uint8_t> der, std::span<const uint8_t>& value,
                  std::span<const uint8_t>& rest) {
    if (der.empty() || der.size() > LONG_MAX)
        return false;
    const unsigned char* cursor = der.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    // 0x80: error or longer than the input; 0x01: indefinite length.
    int flags = ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(der.size()));
    if ((flags & 0x80) != 0 || (flags & V_ASN1_CONSTRUCTED) == 0 || (flags & 0x01) != 0 ||
        tag != V_ASN1_SEQUENCE || tagClass != V_ASN1_UNIVERSAL)
        return false;
    const size_t header = static_cast<size_t>(cursor - der.data());
    if (length < 0 || static_cast<size_t>(length) > der.size() - header)
        return false;
    value = der.subspan(header, static_cast<size_t>(length));
    rest = der.subspan(header + value.size());
    return true;
}

uint32_t ReadDigestInfo(std::span<const uint8_t> der, IndirectData& out) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509_SIG, X509SigFree> info(
        d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info)
        return kCryptEAsn1BadTag;
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(info.get(), &algorithm, &digest);
    out.imageDigestAlgorithm = SupportedDigest(algorithm);
    if (out.imageDigestAlgorithm == nullptr)
        return kCryptEUnknownAlgo;
    out.imageDigest.assign(digest->data, digest->data + digest->length);
    return 0;
}

}  // namespace

uint32_t ReadIndirectData(const SignedData& data, IndirectData& out) {
    if (!ContentTypeIs(data, kSpcIndirectDataOid))
        return kCryptEBadMsg;
    // SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
    std::span<const uint8_t> content, attribute, digestInfo, unused;
    if (!ReadSequence(EmbeddedSequence(data), content, unused) ||
        !ReadSequence(content, attribute, digestInfo))
        return kCryptEBadMsg;
    out.signedContent = content;
    return ReadDigestInfo(digestInfo, out);
}

}  // namespace integrity
