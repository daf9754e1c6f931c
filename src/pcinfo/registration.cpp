/*
 * Builds the security center requests for registering or verifying this PC and judges the answers.
 * SendPcInfo is the entry point: it rejects a token holding a line break or NUL, picks the host
 * from the mode with ChooseSecurityCenter, builds the path, posts the body made by
 * RegistrationBody or RegistrationBodyV2 with the token header, and reports acceptance. Acceptance
 * needs both a zero HttpResult and an answer that AnswerAccepted reads as status 0. Hosts come
 * from the installed deployment, so they follow whatever LoadDeployment installed.
 */
#include "pcinfo/registration.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "net/http.h"
#include "platform/deployment.h"
#include "platform/text.h"

namespace pcinfo {

const char kIdentityMissingMessage[] = "PC 정보를 가져올 수 없습니다. ";
const char kSendFailedMessage[] = "PC 정보전송에 실패 했습니다. ";

namespace {

// An indent of -1 gives no whitespace, and the replace handler puts U+FFFD in place of invalid
// UTF-8 instead of throwing.
std::string Compact(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

SecurityCenterTarget ChooseSecurityCenter(const std::string& mode) {
    const auto& hosts = platform::CurrentDeployment().securityCenterHosts;
    using platform::Contains;
    // Checked in this order, so a mode like "stage-real" goes to live because it contains "real".
    if (Contains(mode, "Real") || Contains(mode, "real") || Contains(mode, "live"))
        return {hosts.live, 1};
    if (Contains(mode, "stage"))
        return {hosts.stage, 1};
    // Any other mode, such as "dev", goes to the QA host over plain HTTP.
    return {hosts.qa, Contains(mode, "qa") ? 1 : 0};
}

std::string SecurityCenterPath(bool isRegister, bool isV2) {
    std::string path =
        isRegister ? "/api/sc/manage/pc/byplugin" : "/api/sc/authenticate/pc/byplugin";
    // For example, register with V2 gives "/api/sc/manage/pc/bypluginV2".
    return isV2 ? path + "V2" : path;
}

std::string SecurityCenterHeaders(const std::string& encStr) {
    // The token goes in unchecked; SendPcInfo refuses CR, LF and NUL before calling this.
    return "Content-Type:application/json; charset=utf-8 \r\nX-BV-Token:" + encStr + "\r\n";
}

std::string RegistrationBody(bool isRegister, const std::string& macHash, const std::string& mac,
                             const std::string& hwsn) {
    nlohmann::json body = nlohmann::json::object();
    // A verification body holds only the hash; registration adds the MAC and hwsn.
    if (isRegister) {
        body["macAddr"] = mac;
        body["hwsn"] = hwsn;
    }
    body["hash"] = macHash;
    return Compact(body);
}

std::string RegistrationBodyV2(bool isRegister, const std::string& mac, const std::string& hwsn,
                               const std::string& comKey, const std::string& macHash,
                               const std::string& hwidHash) {
    nlohmann::json body = nlohmann::json::object();
    body["macAddr"] = mac;
    body["hwsn"] = hwsn;
    body["comKey"] = comKey;
    // Registration sends the hardware-ID hash as "hash"; verification sends the MAC hash as "hash"
    // and the hardware-ID hash as "hashV2".
    if (isRegister) {
        body["hash"] = hwidHash;
    } else {
        body["hash"] = macHash;
        body["hashV2"] = hwidHash;
    }
    return Compact(body);
}

bool AnswerAccepted(const std::string& answer) {
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    auto status = parsed.find("status");
    if (status == parsed.end())
        return false;
    // Whole numbers must be 0 itself: cutting them to 32 bits would turn 4294967296 into an
    // acceptance.
    if (status->is_number_integer() || status->is_number_unsigned())
        return status->is_number_unsigned() ? status->get<uint64_t>() == 0
                                            : status->get<int64_t>() == 0;
    // Truncation toward zero means 0.9 and -0.5 are accepted but 1.0 and -1.0 are not.
    if (status->is_number_float())
        return std::trunc(status->get<double>()) == 0.0;
    if (status->is_boolean())
        return !status->get<bool>();
    return false;
}

bool SendPcInfo(const std::string& mode, const std::string& encStr, const std::string& body,
                bool isRegister, bool isV2) {
    // A line break in the token would start a header of the sender's choosing.
    if (encStr.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return false;
    const SecurityCenterTarget target = ChooseSecurityCenter(mode);
    std::string answer;
    const HttpResult result =
        HttpPostForm(target.useHttps, answer, target.host + SecurityCenterPath(isRegister, isV2),
                     body, SecurityCenterHeaders(encStr));
    // A transport failure and a refused or unreadable answer both give false.
    return result == 0 && AnswerAccepted(answer);
}

}  // namespace pcinfo
