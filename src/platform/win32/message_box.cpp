#include "platform/message_box.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/wide.h"

namespace platform {

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    // No owner window: the box stands alone, as the style asks (topmost included).
    const int answer =
        MessageBoxW(nullptr, win32::Wide(text).c_str(), win32::Wide(caption).c_str(), style);
    if (answer != 0)
        return answer;
    // No desktop to show it on (a service, a locked-down session).
    const std::string line = MessageBoxConsoleLine(text, caption) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kIdOk;
}

}  // namespace platform
