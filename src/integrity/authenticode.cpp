/*
 * Locates the Authenticode signature in a PE file's certificate table, reads the image digest out
 * of its SpcIndirectDataContent, and recomputes that digest over the file.
 * FindAuthenticodeSignature walks the WIN_CERTIFICATE entries. ReadIndirectData parses the signed
 * content with ReadSequence and ReadDigestInfo. VerifyImageDigest hashes the ranges DigestRanges
 * lists, reading them from the mapped file.
 */
#include "integrity/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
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
    // The size is handed to OpenSSL as a long, so larger inputs are refused rather than truncated.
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
    // The header length comes from how far OpenSSL moved the cursor. A declared length running
    // past the input is refused, so both subspans stay inside `der`.
    if (length < 0 || static_cast<size_t>(length) > der.size() - header)
        return false;
    value = der.subspan(header, static_cast<size_t>(length));
    rest = der.subspan(header + value.size());
    return true;
}

constexpr uint16_t kWinCertRevision2 = 0x0200;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;
// Each WIN_CERTIFICATE starts with a 32-bit length that includes this header, followed by a 16-bit
// revision and a 16-bit certificate type.
constexpr uint64_t kWinCertHeaderSize = 8;
constexpr uint64_t kCheckSumSize = 4;

// A part of the file that the image digest covers.
struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The ranges the digest covers, in digest order; empty when the layout does not allow one.
std::vector<Range> DigestRanges(const PeImage& image, uint64_t certificateTable) {
    const uint64_t checkSum = image.checkSumOffset();
    const std::optional<uint64_t> entry = image.certificateEntryOffset();
    const uint64_t headers = image.sizeOfHeaders();
    // The skipped CheckSum field must lie before the directory entry, the entry inside the
    // headers, and the headers before the certificate table. Otherwise the three header ranges
    // would overlap or run backwards.
    if (!entry || checkSum + kCheckSumSize > *entry || *entry + kDirectoryEntrySize > headers ||
        headers > certificateTable)
        return {};
    std::vector<Range> ranges = {
        {0, checkSum}, {checkSum + kCheckSumSize, *entry}, {*entry + kDirectoryEntrySize, headers}};
    std::vector<PeSection> sections = image.sections();
    std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
        return a.pointerToRawData < b.pointerToRawData;
    });
    // Sections are hashed in file order, and the tail starts after the furthest section end.
    // Example: headers end at 0x400, sections lie at 0x400 (0x200 bytes) and 0x600 (0x100 bytes),
    // and the table is at 0x800. The ranges after the headers are then [0x400,0x600),
    // [0x600,0x700) and [0x700,0x800).
    uint64_t end = headers;
    for (const PeSection& section : sections) {
        if (section.sizeOfRawData == 0)
            continue;
        Range range{section.pointerToRawData,
                    uint64_t{section.pointerToRawData} + section.sizeOfRawData};
        // A section reaching into the certificate table would place signature bytes under the
        // digest, so no layout is returned.
        if (range.end > certificateTable)
            return {};
        ranges.push_back(range);
        end = std::max(end, range.end);
    }
    ranges.push_back({end, certificateTable});
    return ranges;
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
    if (uint32_t error = SignatureDigest(algorithm, out.imageDigestAlgorithm))
        return error;
    // The digest bytes are copied, so `out` does not depend on `info`, which is freed on return.
    out.imageDigest.assign(digest->data, digest->data + digest->length);
    return 0;
}

}  // namespace

uint32_t FindAuthenticodeSignature(const PeImage& image, Bytes& der) {
    FileRange range;
    switch (image.CertificateTable(range)) {
        case PeError::kNone:
            break;
        case PeError::kNoCertificateTable:
            return kTrustENoSignature;
        default:
            return kTrustEBadDigest;
    }
    if (range.offset + range.size != image.file().size())
        return kTrustEBadDigest;
    Bytes table = image.file().subspan(range.offset, range.size);
    // The walk stops once fewer than 8 bytes remain, so trailing bytes too short for a header are
    // ignored.
    for (uint64_t at = 0; Fits(table.size(), at, kWinCertHeaderSize);) {
        const uint8_t* header = table.data() + at;
        const uint32_t length = Le32(header);
        if (length < kWinCertHeaderSize || !Fits(table.size(), at, length))
            return kCryptEBadMsg;
        if (Le16(header + 4) == kWinCertRevision2 &&
            Le16(header + 6) == kWinCertTypePkcsSignedData) {
            der = table.subspan(at + kWinCertHeaderSize, length - kWinCertHeaderSize);
            return 0;
        }
        // Example: an entry of length 0x1235 at offset 0 is followed by the next one at 0x1238.
        at += (uint64_t{length} + 7) / 8 * 8;  // entries start on 8-byte boundaries
    }
    return kTrustENoSignature;
}

uint32_t VerifyImageDigest(const PeImage& image, const platform::MappedFile& file,
                           const IndirectData& signedDigest) {
    FileRange table;
    if (image.CertificateTable(table) != PeError::kNone)
        return kTrustEBadDigest;
    std::vector<Range> ranges = DigestRanges(image, table.offset);
    if (ranges.empty())
        return kTrustEBadDigest;
    Hasher hasher(signedDigest.imageDigestAlgorithm);
    for (const Range& range : ranges) {
        // The tail range is empty when the last section ends exactly at the certificate table.
        // Empty ranges are skipped.
        if (range.begin < range.end)
            hasher.Update(file, range.begin, range.end - range.begin);
    }
    return hasher.Finish() == signedDigest.imageDigest ? 0 : kTrustEBadDigest;
}

uint32_t ReadIndirectData(const SignedData& data, IndirectData& out) {
    if (!ContentTypeIs(data, kSpcIndirectDataOid))
        return kCryptEBadMsg;
    // SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
    std::span<const uint8_t> content, attribute, digestInfo, unused;
    // The outer SEQUENCE's contents become `content`. Its first element is the attribute, and what
    // follows that element is the DigestInfo. Bytes after the outer SEQUENCE are not looked at.
    if (!ReadSequence(EmbeddedSequence(data), content, unused) ||
        !ReadSequence(content, attribute, digestInfo))
        return kCryptEBadMsg;
    out.signedContent = content;
    return ReadDigestInfo(digestInfo, out);
}

}  // namespace integrity
