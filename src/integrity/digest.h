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

// The digest an algorithm identifier names, when it is one a code signature may use
// (SHA-1, SHA-256, SHA-384, SHA-512); nullptr otherwise.
const EVP_MD* SupportedDigest(const X509_ALGOR* algorithm);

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
