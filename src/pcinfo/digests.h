#pragma once
// The program's own message digests: SHA-256 for the identity digests, MD5 for the hardware
// report's "hs", and SHA-1 for hardware IDs (name-based GUIDs). Inputs are byte strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pcinfo {

class Sha256 {
public:
    Sha256() { Reset(); }
    // Resets, hashes `bytes` and returns the 64 lower-case hex digits. The state afterwards
    // still holds `bytes`.
    std::string HashHex(std::string_view bytes);
    void Update(const uint8_t* bytes, size_t length);
    // Digest of everything fed since the last reset; pads a copy, so it can be asked again.
    std::string HexDigest();
    void Transform(const uint8_t* block);

private:
    void Reset();

    uint32_t totalLength_ = 0;  // bytes compressed in whole blocks
    uint32_t lengthCarry_ = 0;  // overflows of totalLength_
    uint32_t bufferedLength_ = 0;
    uint8_t block_[64] = {};
    uint32_t state_[8] = {};
};

class Md5 {
public:
    Md5();
    void Update(const uint8_t* bytes, size_t length);
    void Finalize();
    // 32 lower-case hex digits once finalized; empty before.
    std::string HexDigest() const;
    void Transform(const uint8_t* block);

private:
    bool finalized_ = false;
    uint8_t buffer_[64] = {};
    uint32_t bitCount_[2] = {};  // low, high
    uint32_t state_[4] = {};
    uint8_t digest_[16] = {};
};

// SHA-1 of a byte string (20 bytes).
std::string Sha1(std::string_view bytes);

}  // namespace pcinfo
