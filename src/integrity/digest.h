#pragma once
// Message digests of signed content, computed with OpenSSL's EVP over bytes in place.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/mapped_file.h"

namespace integrity {

// The digest an algorithm identifier names (`nid`, as OpenSSL numbers them), when a code
// signature may use it: SHA-256, SHA-384 or SHA-512. 0; NTE_BAD_ALGID for a digest known but too
// weak to trust (SHA-1, MD5), so that nobody can sign in someone else's name with a collision;
// CRYPT_E_UNKNOWN_ALGO for anything else.
uint32_t SignatureDigest(int nid, const EVP_MD*& digest);
uint32_t SignatureDigest(const X509_ALGOR* algorithm, const EVP_MD*& digest);

class Hasher {
public:
    explicit Hasher(const EVP_MD* digest);
    void Update(std::span<const uint8_t> bytes);
    // Feeds `length` bytes of `file` from `offset`, read in blocks.
    void Update(const platform::MappedFile& file, uint64_t offset, uint64_t length);
    // The digest of everything given; empty when OpenSSL failed, which no digest equals.
    std::vector<uint8_t> Finish();

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
    bool failed_ = false;
};

}  // namespace integrity
