#pragma once
// The dialog programs that show message boxes in a graphical session on POSIX systems.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The arguments (after the program name) that show the box with zenity or kdialog: the dialog
// kind follows the icon, the caption is the title, the text is shown as plain text, and there is
// one OK button.
std::vector<std::string> ZenityArguments(const std::string& text, const std::string& caption,
                                         uint32_t style);
std::vector<std::string> KdialogArguments(const std::string& text, const std::string& caption,
                                          uint32_t style);

}  // namespace platform
