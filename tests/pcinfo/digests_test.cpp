// The program's own SHA-256, MD5 and SHA-1 against published vectors and against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "pcinfo/digests.h"

using pcinfo::Md5;
using pcinfo::Sha256;

namespace {

// Md5 needs Finalize before HexDigest gives anything. HexDigestLeavesTheStateAsItWas shows that
// Sha256 needs no such step.
std::string Md5Hex(const std::string& bytes) {
    Md5 md5;
    md5.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    md5.Finalize();
    return md5.HexDigest();
}

// Two lower-case digits per byte, high nibble first. For example, byte 0xa9 gives "a9".
std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string OpenSslHex(const EVP_MD* md, const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest is the one-shot OpenSSL reference. It reports the digest length it wrote: 32
    // bytes for SHA-256, 16 for MD5 and 20 for SHA-1.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    return ToHex(std::string(reinterpret_cast<char*>(digest), length));
}

}  // namespace

// The repeated-'a' lengths straddle the 64-byte block's padding. 55 bytes plus the 0x80 byte and
// the 8-byte length fill exactly one block. 56 forces a second block, and 63, 64 and 65 sit around
// a full block.
TEST(DigestsTest, PublishedVectorsAndPaddingBoundaries) {
    struct Case {
        std::string input;
        const char* sha256;
        const char* md5;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "8215ef0796a20bcaaae116d3876c664a"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
         "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
         "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
         "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
         "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0",
         "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const Case& c : cases) {
        Sha256 sha;
        EXPECT_EQ(sha.HashHex(c.input), c.sha256) << c.input.size();
        EXPECT_EQ(Md5Hex(c.input), c.md5) << c.input.size();
    }
    // Sha1 is a free function that returns raw digest bytes, so ToHex turns them into text.
    EXPECT_EQ(ToHex(pcinfo::Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ToHex(pcinfo::Sha1(std::string(64, 'a'))),
              "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST(DigestsTest, HexDigestLeavesTheStateAsItWas) {
    Sha256 sha;
    const std::string first = sha.HashHex("abc");
    // Reading the digest must not end the message: repeated calls agree, and a later Update still
    // extends "abc".
    EXPECT_EQ(sha.HexDigest(), first);
    EXPECT_EQ(sha.HexDigest(), first);
    // Feeding more afterwards continues the same message.
    const uint8_t more[] = {'d', 'e', 'f'};
    sha.Update(more, sizeof more);
    Sha256 whole;
    EXPECT_EQ(sha.HexDigest(), whole.HashHex("abcdef"));

    Md5 md5;
    md5.Update(more, sizeof more);
    // For MD5 the order matters: HexDigest is empty before Finalize, and a second Finalize leaves
    // the digest as it was.
    EXPECT_EQ(md5.HexDigest(), "");
    md5.Finalize();
    const std::string once = md5.HexDigest();
    md5.Finalize();
    EXPECT_EQ(md5.HexDigest(), once);
    EXPECT_EQ(once, Md5Hex("def"));
}

TEST(DigestsTest, AgreeWithOpenSslOverRandomInputsFedInRandomPieces) {
    // A fixed seed gives the same inputs on every run, so any failure can be reproduced.
    std::mt19937 random(20261212);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 1099, which covers empty input and many block edges.
        std::string input(random() % 1100, '\0');
        for (char& c : input)
            c = static_cast<char>(random());
        Sha256 sha;
        Md5 md5;
        for (size_t at = 0; at < input.size();) {
            // Pieces of 0 to 149 bytes, zero-length Update calls included, cut across block edges
            // at random offsets. The min keeps the last piece inside the input.
            const size_t piece = std::min<size_t>(input.size() - at, random() % 150);
            const auto* bytes = reinterpret_cast<const uint8_t*>(input.data() + at);
            sha.Update(bytes, piece);
            md5.Update(bytes, piece);
            at += piece;
        }
        // Only MD5 is finalized; the SHA-256 object is read while still live.
        md5.Finalize();
        ASSERT_EQ(sha.HexDigest(), OpenSslHex(EVP_sha256(), input)) << input.size();
        ASSERT_EQ(md5.HexDigest(), OpenSslHex(EVP_md5(), input)) << input.size();
        ASSERT_EQ(ToHex(pcinfo::Sha1(input)), OpenSslHex(EVP_sha1(), input)) << input.size();
    }
}
