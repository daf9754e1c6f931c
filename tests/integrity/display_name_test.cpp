/*
 * Checks which certificate field SimpleDisplayName chooses. Each case makes a self-signed
 * certificate with openssl from a subject and extensions, reads it back and compares the name. The
 * order shown is CN (the first of several), then OU, then O, then the e-mail address, then the
 * country. Locality is never used. At each step the subject alternative name is consulted before
 * moving on. An empty subject gives an empty name, and UTF-8 names come back unchanged.
 */
#include "integrity/display_name.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <memory>

#include "support/code_signing.h"
#include "support/temp_dir.h"

using integrity::SimpleDisplayName;
using testsupport::TempDir;

namespace {

// Reads the PEM certificate through a BIO, freeing both with unique_ptr deleters. It throws when
// no certificate can be read, so a setup failure is not mistaken for a wrong name.
std::optional<std::string> DisplayNameOf(const testsupport::SigningKey& key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(key.certificate.c_str(), "r"),
                                                   BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate)
        throw std::runtime_error("cannot read " + key.certificate);
    return SimpleDisplayName(certificate.get());
}

}  // namespace

TEST(SimpleDisplayNameTest, ChoosesAsWindowsDoes) {
    struct Case {
        const char* subject;
        std::vector<std::string> extensions;
        const char* expected;
    } cases[] = {
        {"/C=KR/O=Brisvale/OU=Games/CN=Brisvale Games Corp.", {}, "Brisvale Games Corp."},
        {"/CN=First/CN=Second", {}, "First"},
        {"/C=KR/O=Brisvale/OU=Games", {}, "Games"},
        {"/C=KR/O=Brisvale/emailAddress=sign@brisvale.test", {}, "Brisvale"},
        {"/C=KR/L=Seoul/emailAddress=sign@brisvale.test", {}, "sign@brisvale.test"},
        // Each attribute is looked for in the alternative name's directory names before the next.
        {"/C=KR/O=Brisvale", {"subjectAltName=dirName:alt"}, "Alt Signer"},
        {"/C=KR/L=Seoul",
         {"subjectAltName=DNS:x.test,email:alt@brisvale.test"},
         "alt@brisvale.test"},
        {"/C=KR/L=Seoul", {}, "KR"},
        {"", {}, ""},
        {"/CN=브리스베일 게임즈", {}, "브리스베일 게임즈"},
    };
    // In the alternative-name cases, a directory name's CN "Alt Signer" beats the subject's O, and
    // an alternative e-mail beats the subject's country. This matches the per-attribute order
    // above.
    TempDir dir;
    // Directory names in an alternative name take their attributes from a section.
    const std::string config = dir / "req.cnf";
    // The [req] section with a distinguished_name is what openssl's req configuration needs, and
    // [alt] supplies the attributes of "dirName:alt".
    testsupport::WriteFile(config,
                           "[req]\ndistinguished_name = dn\n[dn]\n[alt]\nCN = Alt Signer\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        testsupport::SigningKey key =
            testsupport::SelfSigned(dir.path(), c.subject, c.extensions, config);
        // The expected value is wrapped in an optional so that a nullopt result fails instead of
        // matching an empty name.
        EXPECT_EQ(DisplayNameOf(key), std::optional<std::string>(c.expected));
    }
}
