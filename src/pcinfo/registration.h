#pragma once
// Registration and verification of this PC with the security center.
#include <string>

namespace pcinfo {

// The two texts shown to the user; each ends with a blank.
extern const char kIdentityMissingMessage[];  // identity could not be built
extern const char kSendFailedMessage[];       // the exchange failed or was refused

struct SecurityCenterTarget {
    std::string host;
    int useHttps = 1;
};

// Case-sensitive substring tests, first hit wins: "Real", "real", "live" → live; "stage" →
// stage; else QA, over HTTPS only when the mode contains "qa".
SecurityCenterTarget ChooseSecurityCenter(const std::string& mode);
std::string SecurityCenterPath(bool isRegister, bool isV2);
// The token header text carrying `encStr`.
std::string SecurityCenterHeaders(const std::string& encStr);

// The request bodies: compact JSON, members in key order.
std::string RegistrationBody(bool isRegister, const std::string& macHash, const std::string& mac,
                             const std::string& hwsn);
std::string RegistrationBodyV2(bool isRegister, const std::string& mac, const std::string& hwsn,
                               const std::string& comKey, const std::string& macHash,
                               const std::string& hwidHash);

// True for an answer whose top-level "status" reads as the integer 0 (0, false, or a
// floating-point number strictly between -1 and 1).
bool AnswerAccepted(const std::string& answer);

// Posts the body to the chosen security center; true only for an accepted answer.
bool SendPcInfo(const std::string& mode, const std::string& encStr, const std::string& body,
                bool isRegister, bool isV2);

}  // namespace pcinfo
