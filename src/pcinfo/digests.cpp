/*
 * Computes SHA-256, MD5 and SHA-1 digests. Sha256 and Md5 are incremental: Update buffers partial
 * 64-byte blocks and compresses each full block with Transform into state_. Sha256::HexDigest pads
 * a copy of the tail and restores state_ afterwards, so hashing can go on, while Md5 needs
 * Finalize before HexDigest returns anything. Sha1 is a single call that pads a copy of the whole
 * input and returns the 20 raw digest bytes rather than hex. Shared helpers read and write 32-bit
 * words in either byte order and rotate them.
 */
#include "pcinfo/digests.h"

#include <algorithm>
#include <cstring>

namespace pcinfo {
namespace {

// Lower-case digits, so every hex digest here is lower case.
constexpr char kHexDigits[] = "0123456789abcdef";

// Starting hash words that Reset copies into state_.
constexpr uint32_t kSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One constant per compression round, indexed by the round number in Transform.
constexpr uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass n from 1 to 31, so neither shift reaches 32.
constexpr uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
constexpr uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// SHA byte order: p[0] is most significant, e.g. bytes 01 02 03 04 give 0x01020304.
uint32_t ReadBigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// MD5 byte order: bytes 01 02 03 04 give 0x04030201.
uint32_t ReadLittleEndian(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
void WriteBigEndian(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void WriteLittleEndian(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void AppendHex(std::string& out, uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0f];
}

}  // namespace

// --- SHA-256 (FIPS 180-4) ---

void Sha256::Reset() {
    totalLength_ = 0;
    // lengthCarry_ holds the part of the byte count above 32 bits (see countBlock in Update).
    lengthCarry_ = 0;
    bufferedLength_ = 0;
    std::memcpy(state_, kSha256Initial, sizeof state_);
}

// Expands the 16 big-endian words into a 64-word schedule, runs 64 rounds over working copies of
// the eight state words, then adds them back, so state_ accumulates every block compressed so far.
void Sha256::Transform(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = ReadBigEndian(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 =
            RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 =
            RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        // choose takes each bit from f where e has 1 and from g where e has 0; majority takes the
        // bit at least two of a, b and c share.
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choose + kSha256Rounds[i] + w[i];
        const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding rather than replacing chains this block onto all earlier ones.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::Update(const uint8_t* bytes, size_t length) {
    // Bytes are counted only when a whole block is compressed; bytes still buffered are added in
    // HexDigest. The carry counts each time the count passes UINT32_MAX, and HexDigest rebuilds
    // the total as carry shifted up 32 plus the count.
    auto countBlock = [this] {
        if (totalLength_ > UINT32_MAX - 64)
            ++lengthCarry_;
        totalLength_ += 64;
    };
    // First tops up a partly filled block_; if the input still cannot fill it, everything stays
    // buffered. E.g. 10 buffered and 100 given: 54 complete the block, it is compressed, and the
    // last 46 are buffered.
    if (bufferedLength_ > 0) {
        const size_t take = std::min<size_t>(length, 64 - bufferedLength_);
        std::memcpy(block_ + bufferedLength_, bytes, take);
        bufferedLength_ += static_cast<uint32_t>(take);
        bytes += take;
        length -= take;
        if (bufferedLength_ < 64)
            return;
        Transform(block_);
        countBlock();
        bufferedLength_ = 0;
    }
    // Whole blocks are compressed straight from the caller's bytes without copying.
    while (length >= 64) {
        Transform(bytes);
        countBlock();
        bytes += 64;
        length -= 64;
    }
    // Under 64 bytes remain; they wait in block_ for the next Update or a digest.
    std::memcpy(block_, bytes, length);
    bufferedLength_ = static_cast<uint32_t>(length);
}

// Pads a copy of the buffered tail and compresses it, then restores state_, so the object keeps
// accepting Update and two calls in a row give the same digest.
std::string Sha256::HexDigest() {
    uint32_t saved[8];
    std::memcpy(saved, state_, sizeof saved);
    const uint64_t bytes = (uint64_t{lengthCarry_} << 32) + totalLength_ + bufferedLength_;
    // The padding records the message length in bits, high word first.
    const uint64_t bits = bytes * 8;

    uint8_t tail[128] = {};
    std::memcpy(tail, block_, bufferedLength_);
    tail[bufferedLength_] = 0x80;
    // The 0x80 marker and 8-byte length must fit after the data: 55 buffered bytes put the marker
    // at 55 and the length at 56..63 in one block, while 56 spill into a second block with the
    // length at 120..127.
    const size_t tailLength = bufferedLength_ < 56 ? 64 : 128;
    WriteBigEndian(static_cast<uint32_t>(bits >> 32), tail + tailLength - 8);
    WriteBigEndian(static_cast<uint32_t>(bits), tail + tailLength - 4);
    Transform(tail);
    if (tailLength == 128)
        Transform(tail + 64);

    std::string out;
    out.reserve(64);
    for (uint32_t word : state_) {
        uint8_t b[4];
        WriteBigEndian(word, b);
        for (uint8_t byte : b)
            AppendHex(out, byte);
    }
    std::memcpy(state_, saved, sizeof saved);
    return out;
}

// Reset discards anything fed before, so this hashes only bytes; an empty view compresses just one
// padding block.
std::string Sha256::HashHex(std::string_view bytes) {
    Reset();
    Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return HexDigest();
}

// --- MD5 (RFC 1321) ---

namespace {

// One additive constant per MD5 step, indexed by step number in Transform.
constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amounts per step: four repeating patterns, one for each group of 16 steps.
constexpr int kMd5Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

Md5::Md5() {
    // Sets only the four chaining words.
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

// Reads 16 little-endian words, then runs 64 steps in four groups of 16, each with its own mixing
// function and word order g; e.g. step 17 uses x[(5*17+1)%16] = x[6] and step 33 uses
// x[(3*33+5)%16] = x[8].
void Md5::Transform(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = ReadLittleEndian(block + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The rotated sum is added to b while the words shift one place, so each step's result
        // becomes the new b.
        const uint32_t rotated = RotateLeft(a + f + kMd5Sines[i] + x[g], kMd5Shifts[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const uint8_t* bytes, size_t length) {
    // bitCount_ is the bit count split into low [0] and high [1] words, and index is how many
    // bytes wait in buffer_; e.g. after 100 bytes the count is 800 and index is 36.
    size_t index = (bitCount_[0] >> 3) & 0x3f;
    const uint64_t bits = uint64_t{length} << 3;
    const uint32_t low = bitCount_[0] + static_cast<uint32_t>(bits);
    // A low word smaller after the addition has wrapped, so one carries into the high word.
    if (low < bitCount_[0])
        ++bitCount_[1];
    bitCount_[0] = low;
    bitCount_[1] += static_cast<uint32_t>(bits >> 32);

    const size_t room = 64 - index;
    size_t i = 0;
    // Enough input completes the buffered block: it is filled and compressed, then whole blocks go
    // straight from bytes. E.g. index 60 and 10 bytes: 4 fill the block and the other 6 start a
    // fresh buffer at index 0.
    if (length >= room) {
        std::memcpy(buffer_ + index, bytes, room);
        Transform(buffer_);
        for (i = room; i + 63 < length; i += 64)
            Transform(bytes + i);
        index = 0;
    }
    std::memcpy(buffer_ + index, bytes + i, length - i);
}

void Md5::Finalize() {
    // A second call returns at once and keeps the first digest.
    if (finalized_)
        return;
    uint8_t lengthBytes[8];
    // The length is captured before padding, because the padding's own Update calls raise
    // bitCount_.
    WriteLittleEndian(bitCount_[0], lengthBytes);
    WriteLittleEndian(bitCount_[1], lengthBytes + 4);
    const size_t index = (bitCount_[0] >> 3) & 0x3f;
    // Pads so the 8 length bytes end a block: index 10 needs 46 bytes to reach 56, index 60 needs
    // 60 to reach 120. padLength never exceeds 64, so padding covers it; only its first byte is
    // 0x80.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    uint8_t padding[64] = {0x80};
    Update(padding, padLength);
    Update(lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        WriteLittleEndian(state_[i], digest_ + 4 * i);
    std::memset(buffer_, 0, sizeof buffer_);
    bitCount_[0] = bitCount_[1] = 0;
    finalized_ = true;
}

// Empty until Finalize has run.
std::string Md5::HexDigest() const {
    std::string out;
    if (!finalized_)
        return out;
    for (uint8_t byte : digest_)
        AppendHex(out, byte);
    return out;
}

// --- SHA-1 (FIPS 180-4) ---

std::string Sha1(std::string_view input) {
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    // Works on a copy of the whole input: 0x80, zeros until the size is 56 mod 64, then the bit
    // length big-endian. E.g. 3 bytes make one 64-byte block; 56 bytes make two (57 after the
    // marker, zero-filled to 120, plus 8).
    std::string message(input);
    const uint64_t bits = uint64_t{input.size()} * 8;
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56)
        message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>(bits >> shift);

    // Each 64-byte block expands to 80 words and runs 80 steps in four groups of 20, each with its
    // own function and constant.
    for (size_t offset = 0; offset < message.size(); offset += 64) {
        const auto* block = reinterpret_cast<const uint8_t*>(message.data() + offset);
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = ReadBigEndian(block + 4 * i);
        for (int i = 16; i < 80; ++i)
            w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            const uint32_t t = RotateLeft(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = RotateLeft(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // Returns the 20 raw digest bytes, not hex as Sha256 and Md5 do; a caller wanting text must
    // encode them.
    std::string out(20, '\0');
    for (int i = 0; i < 5; ++i)
        WriteBigEndian(h[i], reinterpret_cast<uint8_t*>(out.data()) + 4 * i);
    return out;
}

}  // namespace pcinfo
