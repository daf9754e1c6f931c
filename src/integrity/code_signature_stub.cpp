// Placeholder until the signature reader lands: nothing is signed.
#include "integrity/code_signature.h"

uint32_t CheckCodeSignature(const std::string&, const std::string&) {
    return 0x800B0100;  // TRUST_E_NOSIGNATURE
}
