/*
 * Checks CheckCodeSignature on ELF programs that carry an appended signature block. The block is a
 * DER CMS signature, then a 12-byte descriptor ending in its big-endian length, then kMarker. The
 * fixture copies /usr/bin/true into the test folder and either signs it with SignElf or appends a
 * hand-made block. The configured trust is set with SetCodeSigningRoots(roots, caFile). Results
 * are status codes: 0 when the signer's display name matches, 1 when it differs, and named errors
 * for format, digest, algorithm, chain and usage failures.
 */
#include "integrity/code_signature.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "integrity/trust_error.h"
#include "platform/win32_error.h"
#include "signature_fixture.h"
#include "support/process_runner.h"
#include "support/scoped_env.h"

using namespace integrity;
using namespace signaturetest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Every block ends with this marker, so positions inside the block are counted back from the end
// of the file.
const std::string kMarker = "~Module signature appended~\n";

// Most significant byte first; 300 becomes 00 00 01 2C.
std::string BigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The descriptor and marker that follow an appended signature of `length` bytes.
std::string Trailer(uint32_t length, char idType = 2) {
    // Eight descriptor bytes with the id type third, then the length, then the marker: 12 bytes
    // plus the marker. The "not PKCS #7 type" case passes 1 where a valid block has 2.
    return std::string{0, 0, idType, 0, 0, 0, 0, 0} + BigEndian32(length) + kMarker;
}

class ElfSignatureTest : public CodeSignatureTest {
protected:
    // A real ELF program: a copy of true(1).
    std::string Program(const std::string& name = "game") {
        // copy_file with default options throws when the target exists, so each program in one
        // test needs its own name. That is why cases pass their description as the name.
        std::string path = dir / name;
        std::filesystem::copy_file("/usr/bin/true", path);
        return path;
    }
    std::string SignedProgram(const SigningKey& signer,
                              const std::vector<std::string>& options = {},
                              const std::string& name = "game") {
        std::string path = Program(name);
        testsupport::SignElf({signer}, path, options);
        return path;
    }
    // The unsigned program followed by a hand-made signature block.
    std::string ProgramWithBlock(const std::string& block, const std::string& name) {
        std::string path = Program(name);
        WriteFile(path, ReadFile(path) + block);
        return path;
    }
    // A detached signature over `content` made with openssl cms; `options` adds to the command.
    std::string CmsSignature(const std::string& content, const std::vector<std::string>& options) {
        WriteFile(dir / "content", content);
        std::vector<std::string> arguments = {"cms",
                                              "-sign",
                                              "-binary",
                                              "-in",
                                              dir / "content",
                                              "-signer",
                                              pki.brisvale.certificate,
                                              "-inkey",
                                              pki.brisvale.key,
                                              "-outform",
                                              "DER",
                                              "-out",
                                              dir / "signature"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        testsupport::RunOpenssl(arguments);
        return ReadFile(dir / "signature");
    }
};

// Only the exact name passes; a change of case, a missing period, a prefix or an empty name each
// give 1.
TEST_F(ElfSignatureTest, ComparesTheSignerNameExactly) {
    std::string program = SignedProgram(pki.brisvale);
    struct Case {
        std::string expected;
        uint32_t result;
    } cases[] = {
        {kName, 0}, {"brisvale games corp.", 1}, {"Brisvale Games Corp", 1}, {"Brisvale", 1},
        {"", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(program, c.expected), c.result) << c.expected;
}

// The appended block must not stop the system from starting the program; the exec bit is added so
// RunProcess can run it.
TEST_F(ElfSignatureTest, SignedProgramStillRuns) {
    std::string program = SignedProgram(pki.brisvale);
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(testsupport::RunProcess(program, {}).exitCode, 0);
}

// Several digests, an EC key, signing without signed attributes and an expired signer must all be
// accepted.
TEST_F(ElfSignatureTest, AcceptsEachDigestKeyAndForm) {
    struct Case {
        const char* what;
        const SigningKey& signer;
        std::vector<std::string> options;
    } cases[] = {
        {"SHA-256", pki.brisvale, {}},
        {"SHA-512", pki.brisvale, {"-d", "sha512"}},
        {"EC key", pki.brisvaleEc, {}},
        {"no signed attributes", pki.brisvale, {"-a"}},
        {"no signed attributes, EC key", pki.brisvaleEc, {"-a", "-d", "sha384"}},
        {"expired certificate", pki.expired, {}},
    };
    for (const Case& c : cases) {
        std::string program = SignedProgram(c.signer, c.options, c.what);
        EXPECT_EQ(CheckCodeSignature(program, kName), 0u) << c.what;
    }
}

// A SHA-1 collision would let a file signed by one publisher pass for another's.
TEST_F(ElfSignatureTest, RefusesSha1) {
    // The detached signatures below are made over the unsigned program's bytes, so appending them
    // to an unsigned copy gives a matching digest.
    const std::string content = ReadFile("/usr/bin/true");
    const std::string signature = CmsSignature(content, {"-nosmimecap"});
    struct Case {
        const char* what;
        std::string program;
        uint32_t result;
    } cases[] = {
        {"SHA-1 digest", SignedProgram(pki.brisvale, {"-d", "sha1"}, "sha1"), kNteBadAlgid},
        {"SHA-1 digest, no signed attributes",
         SignedProgram(pki.brisvale, {"-a", "-d", "sha1"}, "sha1-a"), kNteBadAlgid},
        {"ecdsa-with-SHA1", SignedProgram(pki.brisvaleEc, {"-d", "sha1"}, "sha1-ec"), kNteBadAlgid},
        {"SHA-256 digest, signature algorithm sha1WithRSAEncryption",
         ProgramWithBlock(WithRsaSignatureAlgorithm(signature, 5) + Trailer(signature.size()),
                          "sha1-rsa"),
         kNteBadAlgid},
        {"SHA-256 digest, signature algorithm sha256WithRSAEncryption",
         ProgramWithBlock(WithRsaSignatureAlgorithm(signature, 11) + Trailer(signature.size()),
                          "sha256-rsa"),
         0},
        {"signer's certificate signed with SHA-1", SignedProgram(pki.sha1Signed, {}, "sha1-cert"),
         kNteBadAlgid},
        {"intermediate signed with SHA-1",
         SignedProgram(pki.viaSha1Ca, {"-c", pki.sha1Ca.certificate()}, "sha1-ca"), kNteBadAlgid},
    };
    // Every case above is checked against the test root.
    SetCodeSigningRoots(pki.root.certificate());
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(c.program, kName), c.result) << c.what;
    // An anchor's own signature is never checked: a pinned SHA-1 intermediate still anchors.
    SetCodeSigningRoots(pki.sha1Ca.certificate());
    // Checked against this anchor, the same chain that failed above passes, because the anchor's
    // own SHA-1 signature is never checked.
    EXPECT_EQ(CheckCodeSignature(SignedProgram(pki.viaSha1Ca, {}, "under-sha1-anchor"), kName), 0u);
}

// Each CA above the signer that names usages must name code signing: a CA for TLS servers
// cannot vouch for a program's signer, whatever the signer's own certificate says.
TEST_F(ElfSignatureTest, CasAboveTheSignerMustAllowCodeSigning) {
    struct Case {
        const char* what;
        const SigningKey& signer;
        const testsupport::TestCa& ca;
        bool caIsAnchor;  // else carried in the signature under the root
        uint32_t result;
        bool rootsAsCaFile = false;  // the machine's trusted roots, not code-signing roots
    } cases[] = {
        {"no usages", pki.viaIntermediate, pki.intermediate, false, 0},
        {"code signing among others", pki.viaSigningCa, pki.signingCa, false, 0},
        {"TLS servers only", pki.viaServerCa, pki.serverCa, false, kCertEWrongUsage},
        {"TLS servers only, as the anchor", pki.viaServerCa, pki.serverCa, true, kCertEWrongUsage},
        {"TLS servers only, under the machine's roots", pki.viaServerCa, pki.serverCa, false,
         kCertEWrongUsage, true},
        {"code signing, under the machine's roots", pki.viaSigningCa, pki.signingCa, false, 0,
         true},
        {"any usage", pki.viaAnyUsageCa, pki.anyUsageCa, false, kCertEWrongUsage},
    };
    // When the CA is not the anchor it is carried in the signature with -c and the test root
    // anchors. When it is the anchor, nothing is carried. The "any usage" case shows a CA allowing
    // every usage does not count as allowing code signing.
    for (const Case& c : cases) {
        std::vector<std::string> options;
        if (!c.caIsAnchor)
            options = {"-c", c.ca.certificate()};
        std::string program = SignedProgram(c.signer, options, c.what);
        const std::string anchor = c.caIsAnchor ? c.ca.certificate() : pki.root.certificate();
        // Here the anchor is given as caFile with empty roots, standing in for the machine's
        // trusted roots.
        if (c.rootsAsCaFile)
            SetCodeSigningRoots("", anchor);
        else
            SetCodeSigningRoots(anchor);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

// Re-signing must leave one valid signature: the file has the same size as a program signed once,
// so the old block was removed and not stacked.
TEST_F(ElfSignatureTest, ResigningReplacesTheSignature) {
    std::string program = SignedProgram(pki.other);
    testsupport::SignElf({pki.brisvale}, program);
    EXPECT_EQ(CheckCodeSignature(program, kName), 0u);
    EXPECT_EQ(std::filesystem::file_size(program),
              std::filesystem::file_size(SignedProgram(pki.brisvale, {}, "again")));
}

// An unsigned program and an empty file report no signature. A missing path gives file-not-found
// and a directory gives access-denied. A file holding only the marker gives a bad-message error.
TEST_F(ElfSignatureTest, RefusesFilesWithoutSignature) {
    std::filesystem::create_directory(dir / "folder");
    WriteFile(dir / "empty", "");
    WriteFile(dir / "marker-only", kMarker);
    struct Case {
        std::string path;
        uint32_t result;
    } cases[] = {
        {Program(), kTrustENoSignature},
        {dir / "empty", kTrustENoSignature},
        {dir / "missing", platform::kErrorFileNotFound},
        {dir / "folder", platform::kErrorAccessDenied},
        {dir / "marker-only", kCryptEBadMsg},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(c.path, kName), c.result) << c.path;
}

// With signed attributes a changed byte shows up as a digest mismatch. Without them the signature
// itself no longer verifies, which gives a different code.
TEST_F(ElfSignatureTest, RefusesProgramsAlteredAfterSigning) {
    const size_t unsignedSize = std::filesystem::file_size("/usr/bin/true");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        size_t offset;
        uint32_t result;
    } cases[] = {
        {"entry point in the ELF header", {}, 0x18, kTrustEBadDigest},
        {"code", {}, unsignedSize / 2, kTrustEBadDigest},
        {"last byte before the signature", {}, unsignedSize - 1, kTrustEBadDigest},
        {"code, no signed attributes", {"-a"}, unsignedSize / 2, kNteBadSignature},
    };
    for (const Case& c : cases) {
        std::string program = SignedProgram(pki.brisvale, c.options, c.what);
        FlipByte(program, c.offset);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

TEST_F(ElfSignatureTest, RefusesAForgedSignatureValue) {
    std::string program = SignedProgram(pki.brisvale);
    // The signature value is the last field of the DER, right before the descriptor.
    FlipByte(program, std::filesystem::file_size(program) - kMarker.size() - 12 - 1);
    EXPECT_EQ(CheckCodeSignature(program, kName), kNteBadSignature);
}

// A valid block appended to /usr/bin/false still fails, because its digest covers the content it
// was made for.
TEST_F(ElfSignatureTest, RefusesASignatureBlockTakenFromAnotherFile) {
    std::string donor = SignedProgram(pki.brisvale, {}, "donor");
    std::string block = ReadFile(donor).substr(std::filesystem::file_size("/usr/bin/true"));
    WriteFile(dir / "other-program", ReadFile("/usr/bin/false") + block);
    EXPECT_EQ(CheckCodeSignature(dir / "other-program", kName), kTrustEBadDigest);
}

// Two signers are added and only the first counts. Which one comes first is read from openssl's
// printout, and the expected results follow from that order.
TEST_F(ElfSignatureTest, OnlyTheFirstSignerCounts) {
    std::string program = Program();
    testsupport::SignElf({pki.brisvale, pki.otherRootSigner}, program);
    // DER sorts the signers: the one openssl prints first is the first.
    std::string file = ReadFile(program);
    uint32_t length = 0;
    // The four bytes just before the marker hold the DER length, read big-endian.
    for (size_t i = file.size() - kMarker.size() - 4; i < file.size() - kMarker.size(); ++i)
        length = length << 8 | static_cast<uint8_t>(file[i]);
    WriteFile(dir / "signature.der",
              file.substr(file.size() - kMarker.size() - 12 - length, length));
    auto printed = testsupport::RunProcess(
        "/usr/bin/openssl",
        {"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir / "signature.der"});
    size_t issuer = printed.out.find("issuer: ", printed.out.find("signerInfos:"));
    ASSERT_NE(issuer, std::string::npos);
    // 28 is the length of "issuer: CN=Quendle Test Root"; only the issuer of the first signer
    // after "signerInfos:" is compared.
    const bool brisvaleFirst = printed.out.compare(issuer, 28, "issuer: CN=Quendle Test Root") == 0;
    EXPECT_EQ(CheckCodeSignature(program, kName), brisvaleFirst ? 0u : 1u);
    EXPECT_EQ(CheckCodeSignature(program, "Other Games Inc."), brisvaleFirst ? 1u : 0u);
}

// The blocks are built from openssl output around one well-formed signature. A length one short
// moves the DER start one byte later, so the first byte read is not the expected tag and gives an
// ASN.1 tag error. crl2pkcs7 gives a PKCS #7 structure holding a certificate but no signer.
TEST_F(ElfSignatureTest, RefusesMalformedSignatureBlocks) {
    std::string content = ReadFile("/usr/bin/true");
    std::string good = CmsSignature(content, {"-nosmimecap"});
    std::string noCertificate = CmsSignature(content, {"-nocerts"});
    std::string attached = CmsSignature(content, {"-nodetach"});
    testsupport::RunOpenssl({"crl2pkcs7", "-nocrl", "-certfile", pki.brisvale.certificate,
                             "-outform", "DER", "-out", dir / "no-signer.der"});
    std::string noSigner = ReadFile(dir / "no-signer.der");
    struct Case {
        const char* what;
        std::string block;
        uint32_t result;
    } cases[] = {
        {"well formed", good + Trailer(good.size()), 0},
        {"not PKCS #7 type", good + Trailer(good.size(), 1), kCryptEBadMsg},
        {"length beyond the file", good + Trailer(10'000'000), kCryptEBadMsg},
        {"length zero", good + Trailer(0), kCryptEBadMsg},
        {"shorter length", good + Trailer(good.size() - 1), kCryptEAsn1BadTag},
        {"garbage", std::string(300, 'x') + Trailer(300), kCryptEAsn1BadTag},
        {"no signer certificate", noCertificate + Trailer(noCertificate.size()), kCryptENotFound},
        {"content inside the signature", attached + Trailer(attached.size()), kCryptEBadMsg},
        {"no signer", noSigner + Trailer(noSigner.size()), kCryptENoSigner},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCodeSignature(ProgramWithBlock(c.block, c.what), kName), c.result) << c.what;
}

// roots names the configured code-signing roots and caFile the machine's root store. A roots file
// that is missing or holds no certificate trusts nothing. An intermediate in caFile is no anchor,
// since caFile is a root store. A signer whose certificate has no usage limits passes under
// configured roots but not through caFile.
TEST_F(ElfSignatureTest, ChainMustLeadToAConfiguredRoot) {
    WriteFile(dir / "both-roots.pem",
              ReadFile(pki.otherRoot.certificate()) + ReadFile(pki.root.certificate()));
    WriteFile(dir / "no-certificate.pem", "not a certificate\n");
    std::string chain = pki.intermediate.certificate();
    struct Case {
        const char* what;
        const SigningKey& signer;
        std::vector<std::string> options;
        std::string roots;
        uint32_t result;
        std::string caFile = "";  // stands in for the machine's trusted roots without roots
    } cases[] = {
        {"issued by the root", pki.brisvale, {}, pki.root.certificate(), 0},
        {"one of several roots", pki.brisvale, {}, dir / "both-roots.pem", 0},
        {"expired, chain not timed", pki.expired, {}, pki.root.certificate(), 0},
        {"intermediate carried", pki.viaIntermediate, {"-c", chain}, pki.root.certificate(), 0},
        {"intermediate as anchor", pki.viaIntermediate, {}, chain, 0},
        {"intermediate missing", pki.viaIntermediate, {}, pki.root.certificate(), kCertEChaining},
        {"another root", pki.brisvale, {}, pki.otherRoot.certificate(), kCertEChaining},
        {"self-signed", pki.selfSigned, {}, pki.root.certificate(), kCertEUntrustedRoot},
        {"no certificate in roots",
         pki.brisvale,
         {},
         dir / "no-certificate.pem",
         kCertEUntrustedRoot},
        // The program itself refuses such a deployment; one made in code trusts nothing.
        {"roots file missing", pki.brisvale, {}, dir / "missing.pem", kCertEUntrustedRoot},
        {"self-signed, listed as a root", pki.selfSigned, {}, pki.selfSigned.certificate, 0},
        {"no roots, chain to caFile", pki.brisvale, {}, "", 0, pki.root.certificate()},
        {"no roots, intermediate carried to caFile",
         pki.viaIntermediate,
         {"-c", chain},
         "",
         0,
         pki.root.certificate()},
        // caFile is a root store: an intermediate there is no anchor.
        {"no roots, intermediate in caFile", pki.viaIntermediate, {}, "", kCertEChaining, chain},
        {"no roots, another root in caFile",
         pki.brisvale,
         {},
         "",
         kCertEChaining,
         pki.otherRoot.certificate()},
        {"no roots, self-signed", pki.selfSigned, {}, "", kCertEUntrustedRoot},
        {"no roots, not in the system bundle", pki.brisvale, {}, "", kCertEChaining},
        {"server certificate", pki.serverOnly, {}, pki.root.certificate(), kCertEWrongUsage},
        {"server certificate listed as a root",
         pki.serverOnly,
         {},
         pki.serverOnly.certificate,
         kCertEWrongUsage},
        // Roots chosen for code signing may vouch for a signer without usage limits; a TLS
        // authority's root may not.
        {"no usage limits", pki.anyUsage, {}, pki.root.certificate(), 0},
        {"no roots, no usage limits, chain to caFile",
         pki.anyUsage,
         {},
         "",
         kCertEWrongUsage,
         pki.root.certificate()},
    };
    for (const Case& c : cases) {
        std::string program = SignedProgram(c.signer, c.options, c.what);
        // The roots are reset for every case, so no case depends on the one before.
        SetCodeSigningRoots(c.roots, c.caFile);
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

// With no roots and no caFile the system bundle decides. Each case points SSL_CERT_FILE at its own
// bundle and SSL_CERT_DIR at the test folder, so the machine's own certificate directory is not
// consulted.
TEST_F(ElfSignatureTest, WithoutRootsOrCaFileTheSystemBundleDecides) {
    SetCodeSigningRoots("");
    // OpenSSL takes the system bundle's place from SSL_CERT_FILE.
    struct Case {
        const char* what;
        const SigningKey& signer;
        std::string bundle;
        uint32_t result;
    } cases[] = {
        {"bundle holds the root", pki.brisvale, pki.root.certificate(), 0},
        {"bundle holds another root", pki.brisvale, pki.otherRoot.certificate(), kCertEChaining},
        {"no usage limits", pki.anyUsage, pki.root.certificate(), kCertEWrongUsage},
    };
    for (const Case& c : cases) {
        std::string program = SignedProgram(c.signer, {}, c.what);
        // Created inside the loop so each case's variables are restored when the iteration ends.
        testsupport::ScopedEnv env;
        env.Set("SSL_CERT_FILE", c.bundle);
        env.Set("SSL_CERT_DIR", dir.path());
        EXPECT_EQ(CheckCodeSignature(program, kName), c.result) << c.what;
    }
}

}  // namespace
