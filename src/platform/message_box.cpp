/*
 * Builds the standard-error fallback line, writing CR and LF as "\r" and "\n" so the message stays
 * on one line.
 */
#include "platform/message_box.h"

#include "platform/text.h"

namespace platform {

std::string MessageBoxConsoleLine(const std::string& text, const std::string& caption) {
    return caption + ": " + ReplaceAll(ReplaceAll(text, "\r", "\\r"), "\n", "\\n");
}

}  // namespace platform
