// Any bytes as an ELF program file: the appended signature's descriptor, the detached PKCS #7
// signature, the signer's name and signature over the bytes before it.
#include "signature_fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z')
        return 0;  // the Authenticode fuzzer takes these
    signaturefuzz::Check(data, size);
    return 0;
}
