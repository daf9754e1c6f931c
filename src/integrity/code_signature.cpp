/*
 * Decides which signature form a program file carries and runs one shared check over it.
 * CheckMapped maps the file and picks PeForm when the file starts with "MZ", AppendedForm
 * otherwise. Check then calls the form's Read, compares the signer's display name, and verifies
 * the chain against the deployment's roots. Only after that does it call the form's Verify, which
 * relies on the state Read stored in the form.
 */
#include "integrity/code_signature.h"

#include <openssl/objects.h>

#include <new>

#include "integrity/appended_signature.h"
#include "integrity/authenticode.h"
#include "integrity/digest.h"
#include "integrity/display_name.h"
#include "integrity/signed_data.h"
#include "integrity/trust_error.h"
#include "platform/deployment.h"
#include "platform/mapped_file.h"
#include "platform/win32_error.h"

namespace integrity {

namespace {

bool IsPeFile(std::span<const uint8_t> file) {
    return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

std::vector<uint8_t> DigestOf(const EVP_MD* digest, std::span<const uint8_t> bytes) {
    Hasher hasher(digest);
    hasher.Update(bytes);
    return hasher.Finish();
}

std::vector<uint8_t> DigestOf(const EVP_MD* digest, const platform::MappedFile& file,
                              uint64_t length) {
    Hasher hasher(digest);
    hasher.Update(file, 0, length);
    return hasher.Finish();
}

// The appended form: a detached signature over every byte before it.
class AppendedForm {
public:
    explicit AppendedForm(const platform::MappedFile& file) : file_(file) {}

    uint32_t Read(SignedData& data) {
        if (uint32_t error = FindAppendedSignature(file_.bytes(), appended_))
            return error;
        if (uint32_t error = ReadSignedData(appended_.signature, data))
            return error;
        if (ContentType(data) != NID_pkcs7_data || !IsDetached(data))
            return kCryptEBadMsg;
        return 0;
    }

    uint32_t Verify(const SignedData& data) const {
        // Only the first content-size bytes are hashed, read through the mapping, so the
        // descriptor and marker are not covered.
        uint32_t error =
            VerifySignerSignature(data, DigestOf(data.digest, file_, appended_.content.size()));
        // The signed digest is the file's own: a difference means the file was altered.
        return error == kCryptEHashValue ? kTrustEBadDigest : error;
    }

private:
    const platform::MappedFile& file_;
    AppendedSignature appended_;
};

// Authenticode in a PE file's certificate table.
class PeForm {
public:
    explicit PeForm(const platform::MappedFile& file) : file_(file) {}

    uint32_t Read(SignedData& data) {
        if (PeImage::Parse(file_.bytes(), image_) != PeError::kNone)
            return platform::kErrorBadExeFormat;
        Bytes der;
        if (uint32_t error = FindAuthenticodeSignature(image_, der))
            return error;
        if (uint32_t error = ReadSignedData(der, data))
            return error;
        return ReadIndirectData(data, indirect_);
    }

    // The signer's signature covers the digest of the SpcIndirectDataContent value. The image
    // digest inside that value is then compared with the file, and both steps are needed to tie
    // the signature to these bytes.
    uint32_t Verify(const SignedData& data) const {
        if (uint32_t error =
                VerifySignerSignature(data, DigestOf(data.digest, indirect_.signedContent)))
            return error;
        return VerifyImageDigest(image_, file_, indirect_);
    }

private:
    const platform::MappedFile& file_;
    PeImage image_;
    IndirectData indirect_;
};

// The form holds a reference to `file` and keeps state between Read and Verify, so one form checks
// one file and lives no longer than that file.
template <typename Form>
uint32_t Check(const platform::MappedFile& file, const std::string& expectedName) {
    Form form(file);
    SignedData data;
    if (uint32_t error = form.Read(data))
        return error;
    std::optional<std::string> name = SimpleDisplayName(data.signerCertificate);
    // A name that cannot be turned into UTF-8 is reported as a malformed certificate, not as
    // another signer.
    if (!name)
        return kCryptEAsn1BadTag;
    // Another signer is refused without the cost of the file's digest.
    if (*name != expectedName)
        return 1;
    const platform::Deployment& deployment = platform::CurrentDeployment();
    if (uint32_t error = VerifySignerChain(data, deployment.codeSigningRoots, deployment.caFile))
        return error;
    return form.Verify(data);
}

}  // namespace

}  // namespace integrity

namespace {

template <typename Source>
uint32_t CheckMapped(const Source& source, const std::string& expectedName) {
    // The try covers mapping and both checks, so an allocation failure anywhere becomes
    // kErrorNotEnoughMemory instead of escaping.
    try {
        platform::MappedFile file;
        if (uint32_t error = file.Open(source))
            return error;
        if (integrity::IsPeFile(file.bytes()))
            return integrity::Check<integrity::PeForm>(file, expectedName);
        // Every file without the "MZ" start goes to the appended form, which yields
        // kTrustENoSignature when the marker is absent.
        return integrity::Check<integrity::AppendedForm>(file, expectedName);
    } catch (const std::bad_alloc&) {
        return platform::kErrorNotEnoughMemory;
    }
}

}  // namespace

// Both overloads share CheckMapped and differ only in what MappedFile::Open is given.
uint32_t CheckCodeSignature(const std::string& filePath, const std::string& expectedName) {
    return CheckMapped(filePath, expectedName);
}

uint32_t CheckCodeSignature(const platform::OpenedFile& file, const std::string& expectedName) {
    return CheckMapped(file, expectedName);
}
