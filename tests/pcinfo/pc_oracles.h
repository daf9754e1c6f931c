#pragma once
// Expected values that come from outside the project: OpenSSL's digests and the published
// hardware ID of a documented machine.
#include <openssl/evp.h>

#include <map>
#include <string>

namespace pcoracle {

// The digest of `bytes` as OpenSSL computes it, in hexadecimal of the given letter case.
inline std::string DigestHex(const EVP_MD* kind, const std::string& bytes, bool upperCase) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// The DMI fields of the hardware ID scheme's documented example machine (an ASUS P8H77-V board).
inline const std::map<std::string, std::string> kDocumentedMachineDmi = {
    {"sys_vendor", "To be filled by O.E.M."},
    {"product_family", "To be filled by O.E.M."},
    {"product_name", "To be filled by O.E.M."},
    {"product_sku", "SKU"},
    {"bios_vendor", "American Megatrends Inc."},
    {"bios_version", "1201"},
    {"bios_release", "4.6"},
    {"board_vendor", "ASUSTeK COMPUTER INC."},
    {"board_name", "P8H77-V"}};
// Its HardwareID-0 as the Windows SDK's ComputerHardwareIds tool publishes it, and as fwupd's
// `fwupdtool hwids fields.ini` prints it for the same fields.
inline const char kDocumentedMachineHardwareId[] = "{a8670b03-1d98-5e95-ad4e-c64211eac9df}";

}  // namespace pcoracle
