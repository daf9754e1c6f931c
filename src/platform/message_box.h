#pragma once
// Message boxes. In a graphical session a real dialog is shown and waited for: zenity, else
// kdialog. Without a session, or when neither can show it, the message goes to standard error
// as one line "<caption>: <text>" with line breaks written as \n.
#include <cstdint>
#include <string>
#include <vector>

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

// The arguments (after the program name) that show the box with zenity or kdialog: the dialog
// kind follows the icon, the caption is the title, the text is shown as plain text, and there is
// one OK button.
std::vector<std::string> ZenityArguments(const std::string& text, const std::string& caption,
                                         uint32_t style);
std::vector<std::string> KdialogArguments(const std::string& text, const std::string& caption,
                                          uint32_t style);

}  // namespace platform
