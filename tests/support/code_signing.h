#pragma once
// Certificates, keys and signed program files made at test time with the openssl command,
// osslsigncode and scripts/sign-elf, in a temporary folder.
#include <string>
#include <vector>

#include "support/test_certificates.h"

namespace testsupport {

struct SigningKey {
    std::string certificate;  // PEM file
    std::string key;          // PEM file
};

enum class KeyType { kRsa2048, kEcP256 };
enum class Validity { kCurrent, kExpired /* valid during 2020 only */ };

// A certificate authority: a self-signed root, or an intermediate issued by another CA.
class TestCa {
public:
    TestCa(const std::string& folder, const std::string& commonName);
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    TestCa(TestCa&&) = default;

    // A certificate for `subject`, written as openssl writes names
    // ("/C=KR/O=Brisvale/CN=Brisvale Games Corp."), kept in the subject's order, with the
    // extended key usage `usage` ("" leaves the extension out), signed with `digest`.
    SigningKey Issue(const std::string& subject, KeyType keyType = KeyType::kRsa2048,
                     Validity validity = Validity::kCurrent,
                     const std::string& usage = "codeSigning",
                     const std::string& digest = "sha256");
    // An intermediate CA with the extended key usage `usage` ("": none), signed with `digest`.
    TestCa IssueIntermediate(const std::string& commonName, const std::string& usage = "",
                             const std::string& digest = "sha256");

    const std::string& certificate() const { return key_.certificate; }

private:
    TestCa(const std::string& folder);
    // Makes `key.key` and a request for `subject`; returns the request's path.
    std::string MakeRequest(const std::string& subject, KeyType keyType, const SigningKey& key);
    void Sign(const std::string& request, const std::string& extensions, Validity validity,
              const std::string& digest, const std::string& out);

    std::string folder_;
    SigningKey key_;
    int issued_ = 0;
};

// A self-signed certificate for `subject` (UTF-8, may be empty) with extra `-addext` extension
// lines, made with openssl's configuration `config` when one is named.
SigningKey SelfSigned(const std::string& folder, const std::string& subject,
                      const std::vector<std::string>& extensions = {},
                      const std::string& config = "");

// Authenticode-signs `in` into `out` with osslsigncode. `nest` adds the signature to the
// one `in` already has.
void SignPe(const SigningKey& signer, const std::string& in, const std::string& out,
            const std::string& digest = "sha256", bool nest = false);

// Appends a signature to an ELF file with scripts/sign-elf: the first signer's, then the
// others'. `options` are passed to the script first (e.g. {"-d", "sha1"}).
void SignElf(const std::vector<SigningKey>& signers, const std::string& file,
             const std::vector<std::string>& options = {});

}  // namespace testsupport
