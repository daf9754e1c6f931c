#include <gtest/gtest.h>

#include <filesystem>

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
constexpr size_t kCheckSum = 0x98 + 64;
constexpr size_t kTextSection = 0x200;

void Poke32(std::string& file, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file.at(offset + i) = static_cast<char>(value >> (8 * i));
}

PeImage Parse(const std::string& file) {
    PeImage image;
    PeImage::Parse(Bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size()), image);
    return image;
}

class PeSignatureTest : public CodeSignatureTest {
protected:
    std::string Unsigned(const std::string& name, testsupport::PeBuildOptions options = {},
                         const std::string& overlay = "") {
        std::string path = dir / (name + ".unsigned.exe");
        WriteFile(path, testsupport::BuildPeImage(options) + overlay);
        return path;
    }
    std::string Signed(const std::string& name, const SigningKey& signer,
                       const std::string& digest = "sha256",
                       testsupport::PeBuildOptions options = {}, const std::string& overlay = "") {
        std::string path = dir / (name + ".exe");
        testsupport::SignPe(signer, Unsigned(name, options, overlay), path, digest);
        return path;
    }
};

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
        {"SHA-1", pki.brisvale, "sha1", {}, ""},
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

TEST_F(PeSignatureTest, HashesSectionsInTheOrderOfTheirFileOffsets) {
    testsupport::PeBuildOptions options;
    options.version =
        testsupport::MakeVersionResource({{{0x0409, 0x04b0}, {{"ProductVersion", "1.0.0.0"}}}});
    std::string file = testsupport::BuildPeImage(options);
    // List .rsrc before .text in the section table; their data stays where it is.
    const size_t table = 0x98 + 240;
    std::string text = file.substr(table, 40);
    file.replace(table, 40, file.substr(table + 40, 40));
    file.replace(table + 40, 40, text);
    ASSERT_EQ(Parse(file).sections().front().name, ".rsrc");
    WriteFile(dir / "swapped.unsigned.exe", file);
    testsupport::SignPe(pki.brisvale, dir / "swapped.unsigned.exe", dir / "swapped.exe");
    EXPECT_EQ(CheckCodeSignature(dir / "swapped.exe", kName), 0u);
}

TEST_F(PeSignatureTest, RefusesFilesWithoutAuthenticodeSignature) {
    WriteFile(dir / "dos.exe", "MZ" + std::string(100, '\0'));
    std::string wrongType = testsupport::BuildPeImage({});
    const uint64_t entry = *Parse(wrongType).certificateEntryOffset();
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
    for (const Case& c : cases) {
        std::string program = Signed(c.what, pki.brisvale);
        size_t offset = c.offset;
        if (c.fromEnd) {
            std::string file = ReadFile(program);
            offset = file.find_last_not_of('\0');
        }
        FlipByte(program, offset);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

TEST_F(PeSignatureTest, RefusesChangesAroundTheCertificateTable) {
    std::string program = Signed("game", pki.brisvale, "sha256", {}, std::string(24, 'o'));
    const std::string file = ReadFile(program);
    const uint64_t table = Parse(file).directory(kCertificateDirectory).virtualAddress;
    const uint64_t entry = *Parse(file).certificateEntryOffset();
    std::string overlayAltered = file;
    overlayAltered.at(table - 3) ^= 1;
    std::string appended = file + "appended after signing";
    std::string tableOutside = file;
    Poke32(tableOutside, entry + 4, static_cast<uint32_t>(file.size() - table + 8));
    std::string entryTooLong = file;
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
    const auto table = donorImage.directory(kCertificateDirectory);
    testsupport::PeBuildOptions otherCode;
    otherCode.code = std::string("\x31\xc0\xff\xc0\xc3", 5);  // xor eax, eax; inc eax; ret
    std::string file = testsupport::BuildPeImage(otherCode);
    const uint64_t entry = *Parse(file).certificateEntryOffset();
    Poke32(file, entry, static_cast<uint32_t>(file.size()));
    Poke32(file, entry + 4, table.size);
    file += donor.substr(table.virtualAddress, table.size);
    WriteFile(dir / "transplant.exe", file);
    EXPECT_EQ(CheckCodeSignature(dir / "transplant.exe", kName), kTrustEBadDigest);
}

TEST_F(PeSignatureTest, OnlyTheFirstSignatureCounts) {
    std::string brisvaleFirst = dir / "brisvale-first.exe";
    std::string otherFirst = dir / "other-first.exe";
    testsupport::SignPe(pki.other, Signed("brisvale", pki.brisvale), brisvaleFirst, "sha1", true);
    testsupport::SignPe(pki.brisvale, Signed("other", pki.other), otherFirst, "sha1", true);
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
    for (const Case& c : cases) {
        std::string program = Signed(c.what, c.signer);
        SetCodeSigningRoots(c.roots);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

// What osslsigncode says of a file: nothing signed, or the signer's common name and whether the
// signed image digest matches the file.
struct OsslsigncodeVerdict {
    bool signedFile = false;
    bool digestMatches = false;
    std::string signerName;
};

std::string LineValue(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    if (at == std::string::npos)
        return "";
    at += label.size();
    return out.substr(at, out.find('\n', at) - at);
}

OsslsigncodeVerdict AskOsslsigncode(const std::string& path) {
    auto result = testsupport::RunProcess("/usr/bin/osslsigncode", {"verify", "-in", path});
    const std::string out = result.out + result.err;
    OsslsigncodeVerdict verdict;
    verdict.signedFile = out.find("No signature found") == std::string::npos;
    verdict.digestMatches = LineValue(out, "Current message digest    : ") ==
                            LineValue(out, "Calculated message digest : ");
    std::string subject = LineValue(out, "Subject: /CN=");
    verdict.signerName = subject.substr(0, subject.find('/'));
    return verdict;
}

// Program files that Debian ships (scripts/packages installs them): one signed by Debian's
// Secure Boot signer, two unsigned.
TEST_F(PeSignatureTest, AgreesWithOsslsigncodeOnDebianFiles) {
    const std::string signedEfi = "/usr/libexec/fwupd/efi/fwupdx64.efi.signed";
    const std::vector<std::string> files = {signedEfi,
                                            "/usr/lib/systemd/boot/efi/systemd-bootx64.efi",
                                            "/usr/lib/systemd/boot/efi/linuxx64.efi.stub"};
    for (const std::string& file : files) {
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << file << " is missing: run scripts/bootstrap";
    }
    std::string altered = ReadFile(signedEfi);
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
    ASSERT_FALSE(signerName.empty());
    EXPECT_EQ(CheckCodeSignature(signedEfi, signerName + " "), 1u);

    std::vector<std::string> checked = files;
    checked.push_back(dir / "altered.efi");
    int signedSeen = 0;
    for (const std::string& file : checked) {
        SCOPED_TRACE(file);
        OsslsigncodeVerdict verdict = AskOsslsigncode(file);
        if (!verdict.signedFile) {
            EXPECT_EQ(CheckCodeSignature(file, signerName), kTrustENoSignature);
            continue;
        }
        ++signedSeen;
        EXPECT_EQ(CheckCodeSignature(file, signerName),
                  verdict.digestMatches ? 0u : kTrustEBadDigest);
    }
    EXPECT_EQ(signedSeen, 2);
}

}  // namespace
