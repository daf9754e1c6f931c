#pragma once
// What the code-signature tests share: certificates made once per test program, and a fixture
// that gives each case a folder and puts the deployment values back.
#include <gtest/gtest.h>

#include <string>

#include "platform/deployment.h"
#include "support/code_signing.h"
#include "support/temp_dir.h"

namespace signaturetest {

using testsupport::SigningKey;
using testsupport::TempDir;

inline const std::string kName = "Brisvale Games Corp.";

// Certificates shared by every case: made once, they cost most of the suite's time.
struct Pki {
    TempDir folder;
    testsupport::TestCa root{folder / "root", "Quendle Test Root"};
    testsupport::TestCa otherRoot{folder / "other-root", "Other Test Root"};
    testsupport::TestCa intermediate = root.IssueIntermediate("Quendle Test Code Signing CA");
    SigningKey brisvale = root.Issue("/C=KR/O=Brisvale/CN=" + kName);
    SigningKey brisvaleEc = root.Issue("/CN=" + kName, testsupport::KeyType::kEcP256);
    SigningKey other = root.Issue("/C=KR/O=Other Games/CN=Other Games Inc.");
    SigningKey expired =
        root.Issue("/CN=" + kName, testsupport::KeyType::kRsa2048, testsupport::Validity::kExpired);
    SigningKey viaIntermediate = intermediate.Issue("/CN=" + kName, testsupport::KeyType::kEcP256);
    SigningKey selfSigned = testsupport::SelfSigned(folder.path(), "/CN=" + kName);
    SigningKey otherRootSigner =
        otherRoot.Issue("/CN=Other Games Inc.", testsupport::KeyType::kEcP256);
    SigningKey serverOnly = root.Issue("/CN=" + kName, testsupport::KeyType::kEcP256,
                                       testsupport::Validity::kCurrent, "serverAuth");
    SigningKey anyUsage = root.Issue("/CN=" + kName, testsupport::KeyType::kEcP256,
                                     testsupport::Validity::kCurrent, "");
    SigningKey sha1Signed = root.Issue("/CN=" + kName, testsupport::KeyType::kRsa2048,
                                       testsupport::Validity::kCurrent, "codeSigning", "sha1");
    // Intermediates that say what they may issue, and one signed with SHA-1, each with a signer.
    testsupport::TestCa serverCa = root.IssueIntermediate("Quendle Test Server CA", "serverAuth");
    testsupport::TestCa signingCa =
        root.IssueIntermediate("Quendle Test Signing CA", "codeSigning,serverAuth");
    testsupport::TestCa anyUsageCa =
        root.IssueIntermediate("Quendle Test Any Usage CA", "anyExtendedKeyUsage");
    testsupport::TestCa sha1Ca = root.IssueIntermediate("Quendle Test SHA-1 CA", "", "sha1");
    SigningKey viaServerCa = serverCa.Issue("/CN=" + kName, testsupport::KeyType::kEcP256);
    SigningKey viaSigningCa = signingCa.Issue("/CN=" + kName, testsupport::KeyType::kEcP256);
    SigningKey viaAnyUsageCa = anyUsageCa.Issue("/CN=" + kName, testsupport::KeyType::kEcP256);
    SigningKey viaSha1Ca = sha1Ca.Issue("/CN=" + kName, testsupport::KeyType::kEcP256);
    // Both roots in one PEM file: the anchors the cases pin unless they test the chain.
    std::string bothRoots = BothRoots();

private:
    std::string BothRoots() {
        std::string path = folder / "both-roots.pem";
        testsupport::WriteFile(path, testsupport::ReadFile(root.certificate()) +
                                         testsupport::ReadFile(otherRoot.certificate()));
        return path;
    }
};

inline Pki& SharedPki() {
    static Pki pki;
    return pki;
}

inline void SetCodeSigningRoots(const std::string& rootsFile, const std::string& caFile = "") {
    platform::Deployment deployment;
    deployment.codeSigningRoots = rootsFile;
    deployment.caFile = caFile;
    platform::InstallDeployment(deployment);
}

// The bytes of a signed file whose signer's signature algorithm (the last RSA algorithm
// identifier of the file, in the signer's information) is PKCS #1 `algorithm` instead:
// 5 sha1WithRSAEncryption, 11 sha256WithRSAEncryption. Nothing signed covers that field.
inline std::string WithRsaSignatureAlgorithm(std::string bytes, char algorithm) {
    // OBJECT IDENTIFIER 1.2.840.113549.1.1 and one number more
    const std::string pkcs1("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01", 10);
    const size_t at = bytes.rfind(pkcs1);
    if (at != std::string::npos)
        bytes.at(at + pkcs1.size()) = algorithm;
    return bytes;
}

inline void FlipByte(const std::string& path, size_t offset) {
    std::string bytes = testsupport::ReadFile(path);
    bytes.at(offset) ^= 0x01;
    testsupport::WriteFile(path, bytes);
}

class CodeSignatureTest : public ::testing::Test {
protected:
    void SetUp() override { SetCodeSigningRoots(pki.bothRoots); }
    void TearDown() override { platform::InstallDeployment({}); }

    const Pki& pki = SharedPki();
    TempDir dir;
};

}  // namespace signaturetest
