/*
 * Turns the start flow's failures into a telemetry report and a message box that blocks until
 * closed. Each StartMessage maps to its text and box style, and the bracketed error number in each
 * text matches the enum value. ReportStep passes its arguments to the telemetry singleton, which
 * drops them until it has been initialized.
 */
#include "startflow/start_messages.h"

#include "platform/message_box.h"
#include "startflow/download_progress.h"
#include "telemetry/quillet.h"

namespace {

// The configuration failures ask; the download failures warn.
constexpr uint32_t kConfigStyle = platform::kMbIconQuestion | platform::kMbTopmost;
constexpr uint32_t kDownloadStyle =
    platform::kMbOk | platform::kMbIconExclamation | platform::kMbTopmost;

struct MessageText {
    const char* text;
    uint32_t style;
};

// kLauncherDownloadFailed shares the final return, which also serves any value outside the four
// cases.
MessageText TextOf(StartMessage message) {
    switch (message) {
        case StartMessage::kConfigUnavailable:
            return {
                "[오류번호:19] 설정 파일 정보를 가져올 수 없습니다.\n\nPC 재 시작 후에도 동일한 "
                "오류가 발생할 경우 고객센터로 문의해주세요.",
                kConfigStyle};
        case StartMessage::kConfigIncomplete:
            return {
                "[오류번호:20] 설정 파일 정보를 가져올 수 없습니다.\n\nPC 재 시작 후에도 동일한 "
                "오류가 발생할 경우 고객센터로 문의해주세요.",
                kConfigStyle};
        case StartMessage::kInstallFailed:
            return {
                "[오류번호:21] 게임 설치 파일을 다운로드 받을수 없습니다.\n\nPC 재 시작 후에도 "
                "동일한 오류가 발생할 경우 고객센터로 문의해주세요.",
                kDownloadStyle};
        case StartMessage::kLauncherDownloadFailed:
            break;
    }
    return {
        "[오류번호:22] 게임 런처 파일을 다운로드 받을수 없습니다.\n\nPC 재 시작 후에도 동일한 "
        "오류가 발생할 경우 고객센터로 문의해주세요.",
        kDownloadStyle};
}

}  // namespace

// An empty description is left out of the record.
void ReportStep(const std::string& step, uint32_t result, const std::string& description) {
    CQuillet::GetInstance()->SendAction(step, result, description);
}

void ShowStartMessage(StartMessage message) {
    CloseDownloadProgress();
    const MessageText shown = TextOf(message);
    platform::ShowMessageBox(shown.text, kMessageCaption, shown.style);
}

std::string RefusedNameText(const std::string& name) {
    return "Refused file name outside its folder. (Name = " + name + ")";
}

// Example: kResultConfigUnavailable, 0xA0030001, prints as -1610416127 because its bits are read
// as a signed 32-bit value.
std::string ResultText(uint32_t result) {
    return std::to_string(static_cast<int32_t>(result));
}
