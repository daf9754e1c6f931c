/*
 * Carries out the PC commands: the older and newer registration and the hardware report send, each
 * reading the machine through MachineRoots. The registration commands gather identity values,
 * build a body and send it, returning 1 on success or showing a message and returning 0 on
 * failure. SendPcSpec checks encStr's length, collects the report values and posts them, returning
 * 1 once posted whatever the answer.
 */
#include "pcinfo/pc_commands.h"

#include "net/http.h"
#include "pcinfo/hardware_report.h"
#include "pcinfo/identity.h"
#include "pcinfo/registration.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

const char kCaption[] = "Quendle Game Starter";

// The machine the commands read. The test build can read a tree of the tests' own instead, laid
// out as the running system's folders are; release builds read the running system only.
platform::SystemRoots MachineRoots() {
    platform::SystemRoots roots;
#ifdef QUENDLE_TEST_HOOKS
    roots.fixture = platform::EnvironmentValue("QUENDLE_TEST_SYSTEM_TREE");
#endif
    return roots;
}

void ShowPcMessage(const char* text) {
    platform::ShowMessageBox(text, kCaption, platform::kMbIconQuestion | platform::kMbTopmost);
}

}  // namespace

int PcRegistration(const std::string& mode, const std::string& encStr, int registerPc) {
    std::string macHash, mac, hwsn;
    pcinfo::BuildPcIdentity(macHash, mac, hwsn, MachineRoots());
    // An empty digest ends the command before any body is built or sent.
    if (macHash.empty()) {
        ShowPcMessage(pcinfo::kIdentityMissingMessage);
        return 0;
    }
    // Only exactly 1 means register; any other value, including 2 or -1, builds the other kind of
    // body.
    const bool isRegister = registerPc == 1;
    const std::string body = pcinfo::RegistrationBody(isRegister, macHash, mac, hwsn);
    if (!pcinfo::SendPcInfo(mode, encStr, body, isRegister, false)) {
        ShowPcMessage(pcinfo::kSendFailedMessage);
        return 0;
    }
    return 1;
}

int PcRegistrationV2(const std::string& mode, const std::string& encStr, int registerPc) {
    const std::string mac = pcinfo::GetMacAddress();
    const platform::SystemRoots roots = MachineRoots();
    const std::string comKey = pcinfo::GetComputerHardwareId(roots);
    const uint32_t serial = pcinfo::GetSystemVolumeSerial(roots);
    const std::string hwsn = pcinfo::SerialHex(serial);
    const std::string serialDecimal = pcinfo::SerialDecimal(serial);
    const std::string macHash = pcinfo::PieceHash(mac, serialDecimal);
    // Both digests pair their piece with the decimal serial, while the body carries the hex form
    // hwsn.
    const std::string hwidHash = pcinfo::PieceHash(comKey, serialDecimal);
    const bool isRegister = registerPc == 1;
    const std::string body =
        pcinfo::RegistrationBodyV2(isRegister, mac, hwsn, comKey, macHash, hwidHash);
    if (!pcinfo::SendPcInfo(mode, encStr, body, isRegister, true)) {
        ShowPcMessage(pcinfo::kSendFailedMessage);
        return 0;
    }
    return 1;
}

int SendPcSpec(const std::string& mode, std::string encStr) {
    if (encStr.empty())
        return 0;
    // This check comes before anything is read. With the 12-byte prefix, encStr may be at most
    // 2587 bytes.
    if (std::string(pcinfo::kReportHashPrefix).size() + encStr.size() >
        pcinfo::kReportHashInputLimit)
        return kPcReportRefused;
    const pcinfo::ReportValues values = pcinfo::CollectReportValues(encStr, MachineRoots());
    std::string answer;
    // The answer is never inspected, so the command returns 1 even when the post fails.
    HttpPostForm(1, answer, pcinfo::ReportHostPath(mode, encStr), pcinfo::BuildReportBody(values),
                 "");
    return 1;
}
