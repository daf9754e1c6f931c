// Any bytes as a PE program file: the certificate table, the PKCS #7 signature and its
// SpcIndirectDataContent, the signer's name and signature, the image digest.
#include "signature_fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 'M' || data[1] != 'Z')
        return 0;  // the other form's fuzzer takes these
    signaturefuzz::Check(data, size);
    return 0;
}
