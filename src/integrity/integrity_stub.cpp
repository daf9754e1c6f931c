// Placeholder until the readers land: nothing is signed and nothing has a version.
#include "integrity/code_signature.h"
#include "integrity/version_info.h"

uint32_t CheckCodeSignature(const std::string&, const std::string&) {
    return 0x800B0100;  // TRUST_E_NOSIGNATURE
}
std::string GetFileVersionString(const std::string&, const std::string&) {
    return "";
}
