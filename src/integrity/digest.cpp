/*
 * Maps signature algorithm identifiers to the digests allowed for code signatures. It also wraps
 * an EVP digest context whose failure is sticky: once any OpenSSL call or file read fails, later
 * updates do nothing and Finish returns an empty vector.
 */
#include "integrity/digest.h"

#include <openssl/objects.h>

#include <algorithm>

#include "integrity/trust_error.h"

namespace integrity {

uint32_t SignatureDigest(int nid, const EVP_MD*& digest) {
    // Cleared first, so that a refused lookup never leaves an earlier digest in place.
    digest = nullptr;
    switch (nid) {
        case NID_sha256:
            digest = EVP_sha256();
            return 0;
        case NID_sha384:
            digest = EVP_sha384();
            return 0;
        case NID_sha512:
            digest = EVP_sha512();
            return 0;
        case NID_sha1:
        case NID_md5:
            return kNteBadAlgid;
        default:
            return kCryptEUnknownAlgo;
    }
}

uint32_t SignatureDigest(const X509_ALGOR* algorithm, const EVP_MD*& digest) {
    // A missing identifier maps to NID_undef and therefore to CRYPT_E_UNKNOWN_ALGO.
    return SignatureDigest(algorithm != nullptr ? OBJ_obj2nid(algorithm->algorithm) : NID_undef,
                           digest);
}

Hasher::Hasher(const EVP_MD* digest) : context_(EVP_MD_CTX_new()) {
    failed_ = !context_ || EVP_DigestInit_ex(context_.get(), digest, nullptr) != 1;
}

void Hasher::Update(std::span<const uint8_t> bytes) {
    if (!failed_ && !bytes.empty())
        failed_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1;
}

void Hasher::Update(const platform::MappedFile& file, uint64_t offset, uint64_t length) {
    // Small enough to stay in the processor's cache between the copy and the digest.
    constexpr uint64_t kBlockSize = 256 * 1024;
    if (failed_ || length == 0)
        return;
    // Example: 600 KiB are read as 256 KiB, 256 KiB and 88 KiB, all through one buffer sized for
    // the largest part.
    std::vector<uint8_t> block(std::min(length, kBlockSize));
    for (uint64_t done = 0; done < length && !failed_;) {
        std::span<uint8_t> part(block.data(), std::min(length - done, kBlockSize));
        // After a failed read, the Update below does nothing and the loop stops.
        failed_ = !file.ReadAt(offset + done, part);
        Update(part);
        done += part.size();
    }
}

std::vector<uint8_t> Hasher::Finish() {
    std::vector<uint8_t> value(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (failed_ || EVP_DigestFinal_ex(context_.get(), value.data(), &size) != 1)
        return {};
    // Marking the hasher failed makes a second Finish return empty and turns later updates into
    // no-ops.
    failed_ = true;  // a context is finished once
    value.resize(size);
    return value;
}

}  // namespace integrity
