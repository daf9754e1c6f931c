#pragma once
// Message boxes: a real dialog, shown and waited for. When the system cannot show one, the
// message goes to standard error as one line "<caption>: <text>" with line breaks written as \n.
// On Windows that line is written whenever a standard-error handle is attached, before the box
// shows (a program a browser starts has none).
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kMbOk = 0x00000000;
constexpr uint32_t kMbIconError = 0x00000010;
constexpr uint32_t kMbIconQuestion = 0x00000020;
constexpr uint32_t kMbIconExclamation = 0x00000030;
constexpr uint32_t kMbIconInformation = 0x00000040;
constexpr uint32_t kMbIconMask = 0x000000F0;
constexpr uint32_t kMbTopmost = 0x00040000;
constexpr int kIdOk = 1;

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style);

// The line written to standard error when no dialog can be shown.
std::string MessageBoxConsoleLine(const std::string& text, const std::string& caption);

}  // namespace platform
