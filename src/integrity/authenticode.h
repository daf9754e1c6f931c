#pragma once
// Authenticode: the PKCS #7 signature in a PE file's certificate table, whose content
// (SpcIndirectDataContent) carries the digest of the file's image.
#include <cstdint>
#include <span>
#include <vector>

#include "integrity/byte_view.h"
#include "integrity/pe_image.h"
#include "integrity/signed_data.h"
#include "platform/mapped_file.h"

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

// The DER signature of the first WIN_CERTIFICATE of revision 2.0 and type PKCS_SIGNED_DATA in
// the image's certificate table. TRUST_E_NOSIGNATURE when there is none, TRUST_E_BAD_DIGEST when
// the table is not the end of the file (bytes there would be covered by nothing), CRYPT_E_BAD_MSG
// when an entry's length does not fit the table.
uint32_t FindAuthenticodeSignature(const PeImage& image, Bytes& der);

// Compares the image's Authenticode digest with the signed one: the headers up to SizeOfHeaders
// without the CheckSum field and the certificate-table entry, then each section's raw data in
// the order of their file offsets, then whatever lies between the last section and the
// certificate table. TRUST_E_BAD_DIGEST when they differ or the layout cannot be hashed.
// `image` reads `file`'s mapping.
uint32_t VerifyImageDigest(const PeImage& image, const platform::MappedFile& file,
                           const IndirectData& signedDigest);

}  // namespace integrity
