#pragma once
#include <cstdint>
#include <string>

namespace platform {
class OpenedFile;
}

// Tests who signed a program file (Authenticode in a PE file, or a signature appended to an ELF
// file): 0 when the first signer's simple display name equals expectedName exactly and the
// signature holds (the file's digest is the signed one, the signer's signature is valid, both
// with SHA-256, SHA-384 or SHA-512, the signer's certificate and every CA above it allow code
// signing, and its chain leads to one of the codeSigningRoots or, without them, to a root of
// caFile or of the system's trust bundle, in which case the certificate must name code signing
// among its extended key usages; no certificate of the chain is one the machine distrusts);
// 1 when the file is signed by someone else; otherwise an error number (Windows system or
// trust-verification code). Never 0 on failure.
uint32_t CheckCodeSignature(const std::string& filePath, const std::string& expectedName);

// The same for the file held open, which the caller then starts or renames through the same
// handle.
uint32_t CheckCodeSignature(const platform::OpenedFile& file, const std::string& expectedName);
