#include "platform/message_box.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

namespace {

// A program started from a console or a script has a standard-error handle; one started by a
// browser has none. Whoever started it then learns which message was shown.
bool WriteToStandardError(const std::string& line) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    return WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

}  // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    WriteToStandardError(MessageBoxConsoleLine(text, caption) + "\n");
    // No owner window: the box stands alone, as the style asks (topmost included). Without a
    // desktop to show it on (a service, no display) the answer is 0 or -1: the line above is all.
    const int answer =
        MessageBoxW(nullptr, win32::Wide(text).c_str(), win32::Wide(caption).c_str(), style);
    return answer > 0 ? answer : kIdOk;
}

}  // namespace platform
