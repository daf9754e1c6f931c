/*
 * Tests CheckCodeSignature on Authenticode-signed PE files. PeSignatureTest uses dir and pki from
 * CodeSignatureTest: it writes builder images, signs them with testsupport::SignPe, then alters
 * bytes, digests, signer names, certificates or roots and checks the result code. The code is 0
 * for a verified signature from the expected signer, 1 when only the name differs, and an error
 * code otherwise. Resigned and WithSignatureAlgorithm derive altered signatures from signed files
 * through OpenSSL. The last test compares verdicts with osslsigncode on EFI files installed on the
 * system.
 */
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "integrity/code_signature.h"
#include "integrity/pe_image.h"
#include "integrity/trust_error.h"
#include "platform/win32_error.h"
#include "signature_fixture.h"
#include "support/pe_builder.h"
#include "support/process_runner.h"

using namespace integrity;
using namespace signaturetest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Offsets in the builder's PE32+ images.
constexpr size_t kLinkerVersion = 0x98 + 2;
// CheckSum sits 64 bytes into the optional header at 0x98. The Authenticode digest skips it, and a
// case below relies on that.
constexpr size_t kCheckSum = 0x98 + 64;
// The file offset where the first section's raw data, the code, begins.
constexpr size_t kTextSection = 0x200;

// Little-endian write; at() throws for an offset past the end instead of writing there.
void Poke32(std::string& file, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file.at(offset + i) = static_cast<char>(value >> (8 * i));
}

// The parse result is ignored: on failure the caller gets whatever the image holds, so the tests
// use this only on files they know parse.
PeImage Parse(const std::string& file) {
    PeImage image;
    PeImage::Parse(Bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size()), image);
    return image;
}

// ASN1_item_i2d allocates the encoding, which is copied into a string and then freed. A negative
// size from a failed encoding gives an empty string.
std::string Der(ASN1_VALUE* value, const ASN1_ITEM* item) {
    unsigned char* der = nullptr;
    const int size = ASN1_item_i2d(value, &der, item);
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(std::max(size, 0)));
    OPENSSL_free(der);
    return bytes;
}

// A copy of the signed PE file `path` whose signature `signer` signs again with `digest` as the
// signer's digest, over the same content: the image digest and its algorithm stay as they were.
std::string Resigned(const std::string& path, const SigningKey& signer, const EVP_MD* digest) {
    std::string file = ReadFile(path);
    // The certificate directory's address is the table's file offset. The first WIN_CERTIFICATE's
    // 8-byte header (length, revision, type) precedes the PKCS #7 DER, hence the +8.
    const uint64_t table = Parse(file).directory(kCertificateDirectory).virtualAddress;
    const uint64_t entry = *Parse(file).certificateEntryOffset();
    const auto* der = reinterpret_cast<const unsigned char*>(file.data() + table + 8);
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> message(
        d2i_PKCS7(nullptr, &der, static_cast<long>(file.size() - table - 8)), PKCS7_free);
    EXPECT_TRUE(message) << path;
    // On a parse failure the unchanged original path is returned, after the expectation above has
    // recorded the failure.
    if (!message)
        return path;
    // Only the first signer is signed again.
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(message.get()), 0);

    // The signer signs the SpcIndirectDataContent's value, without its tag and length.
    const ASN1_STRING* content = message->d.sign->contents->d.other->value.sequence;
    const unsigned char* value = content->data;
    long size = 0;
    int tag = 0;
    int tagClass = 0;
    // ASN1_get_object moves value past the tag and length and sets size to the content's length;
    // those bytes are what gets hashed.
    ASN1_get_object(&value, &size, &tag, &tagClass, content->length);
    unsigned char contentDigest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(value, static_cast<size_t>(size), contentDigest, &digestSize, digest, nullptr);
    // The signer's digest algorithm and its messageDigest attribute are both replaced, so they
    // agree with each other. The image digest inside the content stays in its old algorithm.
    X509_ALGOR_set_md(info->digest_alg, digest);
    PKCS7_add1_attrib_digest(info, contentDigest, static_cast<int>(digestSize));
    // The signature covers the attributes in DER's order, which the new digest may change, and
    // they travel in the order they are kept.
    const std::string sorted =
        Der(reinterpret_cast<ASN1_VALUE*>(info->auth_attr), ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    const auto* cursor = reinterpret_cast<const unsigned char*>(sorted.data());
    auto* attributes = reinterpret_cast<STACK_OF(X509_ATTRIBUTE)*>(ASN1_item_d2i(
        nullptr, &cursor, static_cast<long>(sorted.size()), ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY)));
    // Frees the old attribute stack and keeps the one decoded in DER order, so the bytes signed
    // and the bytes sent match.
    sk_X509_ATTRIBUTE_pop_free(info->auth_attr, X509_ATTRIBUTE_free);
    info->auth_attr = attributes;
    std::unique_ptr<BIO, decltype(&BIO_free_all)> key(BIO_new_file(signer.key.c_str(), "r"),
                                                      BIO_free_all);
    EVP_PKEY_free(info->pkey);
    // The private key is read as PEM from signer.key and replaces any key the signer info held;
    // PKCS7_SIGNER_INFO_sign then signs the attributes with it.
    info->pkey = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(PKCS7_SIGNER_INFO_sign(info), 1) << path;

    // One WIN_CERTIFICATE (revision 2.0, signed data) in place of the old, padded to 8 bytes.
    const std::string signature =
        Der(reinterpret_cast<ASN1_VALUE*>(message.get()), ASN1_ITEM_rptr(PKCS7));
    std::string certificate = std::string(4, '\0') + std::string("\x00\x02\x02\x00", 4) + signature;
    // The length field counts the 8-byte header and the DER, but not the padding added next.
    Poke32(certificate, 0, static_cast<uint32_t>(certificate.size()));
    // Rounds up to a multiple of 8: a 1509-byte certificate becomes 1512.
    certificate.resize((certificate.size() + 7) / 8 * 8, '\0');
    // Cuts the file at the table's offset, dropping the old table and anything after it, before
    // the new one is appended.
    file.resize(table);
    file += certificate;
    // The directory's size becomes the padded length, so the table and the file end together.
    Poke32(file, entry + 4, static_cast<uint32_t>(certificate.size()));
    const std::string out = path + ".resigned.exe";
    WriteFile(out, file);
    return out;
}

// A copy of the signed file `path` whose signer's signature algorithm is PKCS #1 `algorithm`.
std::string WithSignatureAlgorithm(const std::string& path, char algorithm) {
    // The altered copy is written beside the original, with the suffix ".algorithm.exe".
    const std::string out = path + ".algorithm.exe";
    WriteFile(out, WithRsaSignatureAlgorithm(ReadFile(path), algorithm));
    return out;
}

class PeSignatureTest : public CodeSignatureTest {
protected:
    // Writes a builder image with overlay appended after it, as "<name>.unsigned.exe" in the
    // test's folder.
    std::string Unsigned(const std::string& name, testsupport::PeBuildOptions options = {},
                         const std::string& overlay = "") {
        std::string path = dir / (name + ".unsigned.exe");
        WriteFile(path, testsupport::BuildPeImage(options) + overlay);
        return path;
    }
    // Signs the unsigned image into "<name>.exe" with the given digest, so each name gives its own
    // pair of files.
    std::string Signed(const std::string& name, const SigningKey& signer,
                       const std::string& digest = "sha256",
                       testsupport::PeBuildOptions options = {}, const std::string& overlay = "") {
        std::string path = dir / (name + ".exe");
        testsupport::SignPe(signer, Unsigned(name, options, overlay), path, digest);
        return path;
    }
};

// kName must match byte for byte: a change of case, a dropped full stop or another name all give
// 1.
TEST_F(PeSignatureTest, ComparesTheSignerNameExactly) {
    std::string program = Signed("game", pki.brisvale);
    struct Case {
        std::string expected;
        uint32_t result;
    } cases[] = {
        {kName, 0},
        {"brisvale games corp.", 1},
        {"Brisvale Games Corp", 1},
        {"Other Games Inc.", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(program, c.expected), c.result) << c.expected;
}

// Every case must verify with result 0, including the expired signer, because the chain is not
// checked against time.
TEST_F(PeSignatureTest, AcceptsEachDigestLayoutAndKey) {
    testsupport::PeBuildOptions pe32;
    pe32.pe32 = true;
    testsupport::PeBuildOptions withVersion;
    withVersion.version =
        testsupport::MakeVersionResource({{{0x0409, 0x04b0}, {{"ProductVersion", "1.0.0.0"}}}});
    struct Case {
        const char* what;
        const SigningKey& signer;
        std::string digest;
        testsupport::PeBuildOptions options;
        std::string overlay;
    } cases[] = {
        {"SHA-256", pki.brisvale, "sha256", {}, ""},
        {"SHA-512", pki.brisvale, "sha512", {}, ""},
        {"PE32", pki.brisvale, "sha256", pe32, ""},
        {"two sections", pki.brisvale, "sha256", withVersion, ""},
        {"data after the sections, padded", pki.brisvale, "sha256", {}, "overlay-13b"},
        {"EC key", pki.brisvaleEc, "sha256", {}, ""},
        {"expired certificate", pki.expired, "sha256", {}, ""},
    };
    for (const Case& c : cases) {
        std::string program = Signed(c.what, c.signer, c.digest, c.options, c.overlay);
        EXPECT_EQ(CheckCodeSignature(program, kName), 0u) << c.what;
    }
}

// A SHA-1 collision would let a file signed by one publisher pass for another's: neither the
// image digest, nor the signer's digest, nor the signer's signature may use it.
TEST_F(PeSignatureTest, RefusesSha1) {
    // The "signed again" case goes through Resigned with SHA-256 and must pass. That shows the
    // refusals come from SHA-1, not from signing again.
    struct Case {
        const char* what;
        std::string program;
        uint32_t result;
    } cases[] = {
        {"SHA-1 throughout", Signed("sha1", pki.brisvale, "sha1"), kNteBadAlgid},
        {"SHA-1 image digest, SHA-256 signer",
         Resigned(Signed("sha1-image", pki.brisvale, "sha1"), pki.brisvale, EVP_sha256()),
         kNteBadAlgid},
        {"SHA-256 image digest, SHA-1 signer",
         Resigned(Signed("sha1-signer", pki.brisvale), pki.brisvale, EVP_sha1()), kNteBadAlgid},
        {"SHA-256 image digest, SHA-256 signer, signed again",
         Resigned(Signed("sha256-again", pki.brisvale), pki.brisvale, EVP_sha256()), 0},
        {"signature algorithm sha1WithRSAEncryption",
         WithSignatureAlgorithm(Signed("sha1-rsa", pki.brisvale), 5), kNteBadAlgid},
        {"signature algorithm sha256WithRSAEncryption",
         WithSignatureAlgorithm(Signed("sha256-rsa", pki.brisvale), 11), 0},
        {"signer's certificate signed with SHA-1", Signed("sha1-cert", pki.sha1Signed),
         kNteBadAlgid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(c.program, kName), c.result) << c.what;
}

TEST_F(PeSignatureTest, HashesSectionsInTheOrderOfTheirFileOffsets) {
    testsupport::PeBuildOptions options;
    options.version =
        testsupport::MakeVersionResource({{{0x0409, 0x04b0}, {{"ProductVersion", "1.0.0.0"}}}});
    std::string file = testsupport::BuildPeImage(options);
    // List .rsrc before .text in the section table; their data stays where it is.
    const size_t table = 0x98 + 240;
    // The section table begins at 0x98 + 240 in the PE32+ layout. The first two 40-byte headers,
    // .text then .rsrc, are swapped, while the raw data stays in place.
    std::string text = file.substr(table, 40);
    file.replace(table, 40, file.substr(table + 40, 40));
    file.replace(table + 40, 40, text);
    ASSERT_EQ(Parse(file).sections().front().name, ".rsrc");
    WriteFile(dir / "swapped.unsigned.exe", file);
    testsupport::SignPe(pki.brisvale, dir / "swapped.unsigned.exe", dir / "swapped.exe");
    // Verification must succeed, which requires the sections to be hashed by raw-data offset
    // rather than by table order.
    EXPECT_EQ(CheckCodeSignature(dir / "swapped.exe", kName), 0u);
}

TEST_F(PeSignatureTest, RefusesFilesWithoutAuthenticodeSignature) {
    // "MZ" followed by zeros has a PE offset of 0 and no PE headers, which yields the bad-format
    // error rather than a missing signature.
    WriteFile(dir / "dos.exe", "MZ" + std::string(100, '\0'));
    std::string wrongType = testsupport::BuildPeImage({});
    const uint64_t entry = *Parse(wrongType).certificateEntryOffset();
    // Points the certificate table at the current end of the file, 16 bytes long; the next lines
    // append those bytes.
    Poke32(wrongType, entry, static_cast<uint32_t>(wrongType.size()));
    Poke32(wrongType, entry + 4, 16);
    // One WIN_CERTIFICATE of type X509 (1): not a signature this check reads.
    wrongType += std::string("\x10\0\0\0\0\x02\x01\0", 8) + std::string(8, 'x');
    WriteFile(dir / "x509-entry.exe", wrongType);
    struct Case {
        std::string path;
        uint32_t result;
    } cases[] = {
        {Unsigned("unsigned"), kTrustENoSignature},
        {dir / "x509-entry.exe", kTrustENoSignature},
        {dir / "dos.exe", platform::kErrorBadExeFormat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(c.path, kName), c.result) << c.path;
}

TEST_F(PeSignatureTest, RefusesProgramsAlteredAfterSigning) {
    struct Case {
        const char* what;
        size_t offset;
        bool fromEnd;  // the file's last byte that is not padding
        uint32_t result;
    } cases[] = {
        {"code in a section", kTextSection + 1, false, kTrustEBadDigest},
        {"linker version in the headers", kLinkerVersion, false, kTrustEBadDigest},
        {"DOS header", 0x10, false, kTrustEBadDigest},
        {"CheckSum field, which the digest leaves out", kCheckSum, false, 0},
        // The signature value ends the DER, before the WIN_CERTIFICATE padding.
        {"signer's signature value", 0, true, kNteBadSignature},
    };
    // Each case signs a fresh copy, flips one byte and expects the given result.
    for (const Case& c : cases) {
        std::string program = Signed(c.what, pki.brisvale);
        size_t offset = c.offset;
        if (c.fromEnd) {
            std::string file = ReadFile(program);
            // For fromEnd, the offset is the last non-zero byte, skipping the zeros that pad the
            // WIN_CERTIFICATE to 8 bytes.
            offset = file.find_last_not_of('\0');
        }
        FlipByte(program, offset);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

TEST_F(PeSignatureTest, RefusesChangesAroundTheCertificateTable) {
    // The 24-byte overlay puts data between the last section and the certificate table.
    std::string program = Signed("game", pki.brisvale, "sha256", {}, std::string(24, 'o'));
    const std::string file = ReadFile(program);
    const uint64_t table = Parse(file).directory(kCertificateDirectory).virtualAddress;
    const uint64_t entry = *Parse(file).certificateEntryOffset();
    std::string overlayAltered = file;
    // Three bytes before the table fall in the overlay, which the digest covers.
    overlayAltered.at(table - 3) ^= 1;
    std::string appended = file + "appended after signing";
    std::string tableOutside = file;
    // The directory's size claims 8 bytes more than remain from the table to the end of the file.
    Poke32(tableOutside, entry + 4, static_cast<uint32_t>(file.size() - table + 8));
    std::string entryTooLong = file;
    // Here the directory stays right, but the first WIN_CERTIFICATE's own length field, at the
    // table's start, overruns the table. That is refused as a bad message rather than a bad
    // digest.
    Poke32(entryTooLong, table, static_cast<uint32_t>(file.size() - table + 8));
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t result;
    } cases[] = {
        {"data between sections and table", overlayAltered, kTrustEBadDigest},
        {"data after the table", appended, kTrustEBadDigest},
        {"table beyond the file", tableOutside, kTrustEBadDigest},
        {"entry longer than the table", entryTooLong, kCryptEBadMsg},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "changed.exe", c.bytes);
        EXPECT_EQ(CheckCodeSignature(dir / "changed.exe", kName), c.result) << c.what;
    }
}

TEST_F(PeSignatureTest, RefusesASignatureTakenFromAnotherFile) {
    const std::string donor = ReadFile(Signed("donor", pki.brisvale));
    const PeImage donorImage = Parse(donor);
    // The donor's table location and size; its address is a file offset.
    const auto table = donorImage.directory(kCertificateDirectory);
    testsupport::PeBuildOptions otherCode;
    otherCode.code = std::string("\x31\xc0\xff\xc0\xc3", 5);  // xor eax, eax; inc eax; ret
    std::string file = testsupport::BuildPeImage(otherCode);
    const uint64_t entry = *Parse(file).certificateEntryOffset();
    // The transplanted table goes at the end of the new file, with the donor's size.
    Poke32(file, entry, static_cast<uint32_t>(file.size()));
    Poke32(file, entry + 4, table.size);
    file += donor.substr(table.virtualAddress, table.size);
    WriteFile(dir / "transplant.exe", file);
    // The signature itself is intact, but its image digest belongs to the donor's code.
    EXPECT_EQ(CheckCodeSignature(dir / "transplant.exe", kName), kTrustEBadDigest);
}

TEST_F(PeSignatureTest, OnlyTheFirstSignatureCounts) {
    // The nested signatures use SHA-1, which the first would be refused for: later ones are
    // never read.
    std::string brisvaleFirst = dir / "brisvale-first.exe";
    std::string otherFirst = dir / "other-first.exe";
    testsupport::SignPe(pki.other, Signed("brisvale", pki.brisvale), brisvaleFirst, "sha1", true);
    testsupport::SignPe(pki.brisvale, Signed("other", pki.other), otherFirst, "sha1", true);
    // The outer signer decides: 0 for its own name, 1 for the nested signer's name.
    EXPECT_EQ(CheckCodeSignature(brisvaleFirst, kName), 0u);
    EXPECT_EQ(CheckCodeSignature(brisvaleFirst, "Other Games Inc."), 1u);
    EXPECT_EQ(CheckCodeSignature(otherFirst, kName), 1u);
    EXPECT_EQ(CheckCodeSignature(otherFirst, "Other Games Inc."), 0u);
}

TEST_F(PeSignatureTest, ChainMustLeadToAConfiguredRoot) {
    struct Case {
        const char* what;
        const SigningKey& signer;
        std::string roots;
        uint32_t result;
    } cases[] = {
        {"issued by the root", pki.brisvale, pki.root.certificate(), 0},
        {"expired, chain not timed", pki.expired, pki.root.certificate(), 0},
        {"another root", pki.brisvale, pki.otherRoot.certificate(), kCertEChaining},
        {"self-signed", pki.selfSigned, pki.root.certificate(), kCertEUntrustedRoot},
        {"self-signed, no roots", pki.selfSigned, "", kCertEUntrustedRoot},
        {"server certificate", pki.serverOnly, pki.root.certificate(), kCertEWrongUsage},
    };
    // Roots are set before each check. With an empty string none are configured, and a self-signed
    // signer is still reported as an untrusted root.
    for (const Case& c : cases) {
        std::string program = Signed(c.what, c.signer);
        SetCodeSigningRoots(c.roots);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

// What osslsigncode says of a file: nothing signed, or the signer's common name and whether the
// signed image digest matches the file.
struct OsslsigncodeVerdict {
    // signedFile is false only when osslsigncode reports that it found no signature. digestMatches
    // compares the digest stored in the signature with the one osslsigncode computed.
    bool signedFile = false;
    bool digestMatches = false;
    std::string signerName;
};

// Returns the text after label up to the end of that line, or "" when label does not occur; if no
// newline follows, it returns the rest of out. For label "Subject: /CN=" and the line "Subject:
// /CN=Foo/O=Bar", it gives "Foo/O=Bar".
std::string LineValue(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos)
        return "";
    at += label.size();
    return out.substr(at, out.find('\n', at) - at);
}

OsslsigncodeVerdict AskOsslsigncode(const std::string& path) {
    auto result = testsupport::RunProcess("/usr/bin/osslsigncode", {"verify", "-in", path});
    // stdout and stderr are searched together.
    const std::string out = result.out + result.err;
    OsslsigncodeVerdict verdict;
    verdict.signedFile = out.find("No signature found") == std::string::npos;
    verdict.digestMatches = LineValue(out, "Current message digest    : ") ==
                            LineValue(out, "Calculated message digest : ");
    std::string subject = LineValue(out, "Subject: /CN=");
    // Keeps only the common name: "Foo/O=Bar" becomes "Foo".
    verdict.signerName = subject.substr(0, subject.find('/'));
    return verdict;
}

// Program files that Debian ships (scripts/packages installs them): one signed by Debian's
// Secure Boot signer, two unsigned.
TEST_F(PeSignatureTest, AgreesWithOsslsigncodeOnDebianFiles) {
    // One signed file and two unsigned ones; if any is missing, the test is skipped.
    const std::string signedEfi = "/usr/libexec/fwupd/efi/fwupdx64.efi.signed";
    const std::vector<std::string> files = {signedEfi,
                                            "/usr/lib/systemd/boot/efi/systemd-bootx64.efi",
                                            "/usr/lib/systemd/boot/efi/linuxx64.efi.stub"};
    for (const std::string& file : files) {
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << file << " is missing: run scripts/bootstrap";
    }
    std::string altered = ReadFile(signedEfi);
    // Flips one bit 100 bytes into the first section's raw data, so the signature stays intact but
    // no longer matches.
    altered.at(Parse(altered).sections().front().pointerToRawData + 100) ^= 1;
    WriteFile(dir / "altered.efi", altered);

    // Debian's Secure Boot CA is in no trust bundle: the signature's own certificates are
    // pinned.
    testsupport::RunProcess("/usr/bin/osslsigncode",
                            {"extract-signature", "-in", signedEfi, "-out", dir / "efi.p7"});
    testsupport::RunOpenssl({"pkcs7", "-inform", "DER", "-in", dir / "efi.p7", "-print_certs",
                             "-out", dir / "efi-signers.pem"});
    SetCodeSigningRoots(dir / "efi-signers.pem");

    // osslsigncode names the signer only while the digest matches.
    const std::string signerName = AskOsslsigncode(signedEfi).signerName;
    // An empty name would mean osslsigncode gave no subject, and the checks below would then
    // compare against "".
    ASSERT_FALSE(signerName.empty());
    // A trailing blank must make the name mismatch, giving 1 rather than 0.
    EXPECT_EQ(CheckCodeSignature(signedEfi, signerName + " "), 1u);

    std::vector<std::string> checked = files;
    checked.push_back(dir / "altered.efi");
    int signedSeen = 0;
    for (const std::string& file : checked) {
        SCOPED_TRACE(file);
        OsslsigncodeVerdict verdict = AskOsslsigncode(file);
        if (!verdict.signedFile) {
            // Files that osslsigncode calls unsigned must have no signature for us either.
            EXPECT_EQ(CheckCodeSignature(file, signerName), kTrustENoSignature);
            continue;
        }
        ++signedSeen;
        // For a signed file, a matching digest must verify and a mismatching one must give
        // kTrustEBadDigest.
        EXPECT_EQ(CheckCodeSignature(file, signerName),
                  verdict.digestMatches ? 0u : kTrustEBadDigest);
    }
    // Exactly two files carry a signature: the signed EFI file and its altered copy.
    EXPECT_EQ(signedSeen, 2);
}

}  // namespace
