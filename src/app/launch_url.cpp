#include <climits>

#include "app/app.h"
#include "platform/text.h"

namespace {

constexpr const char* kScheme = "quendlegamestarter://";

bool IsSeparator(char c, const std::string& separators) {
    return separators.find(c) != std::string::npos;
}

}  // namespace

std::string NextToken(const std::string& text, const std::string& separators, int& position) {
    if (position == -1)
        return "";
    if (position < 0 || static_cast<size_t>(position) > text.size()) {
        position = -1;
        return "";
    }
    size_t start = static_cast<size_t>(position);
    while (start < text.size() && IsSeparator(text[start], separators))
        ++start;
    if (start >= text.size()) {
        position = -1;
        return "";
    }
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end], separators))
        ++end;
    // At the end of the text, position becomes size + 1, so the next call hits the range check and
    // returns "" with -1.
    position = static_cast<int>(end + 1);
    return text.substr(start, end - start);
}

int CQuendleGameStarterApp::ParseLaunchUrl(std::string commandLine) {
    using platform::RemoveAll;
    using platform::ReplaceAll;
    using platform::Trim;

    if (!platform::Contains(commandLine, kScheme))
        return 0;
    // The tokenizer's position is an int; no real command line comes near that length.
    if (commandLine.size() >= static_cast<size_t>(INT_MAX))
        return 0;
    // The scheme goes first, then the quotes, and then "%7C" becomes "|", so an encoded bar also
    // separates fields.
    std::string text = ReplaceAll(RemoveAll(ReplaceAll(commandLine, kScheme, ""), '"'), "%7C", "|");

    int position = 0;
    std::string* fields[] = {&command, &mode, &exeName, &encStr, &mid, &agent, &channel};
    // Empty fields are skipped rather than kept: "a||b" gives command "a" and mode "b", and fields
    // after the last token become "".
    for (std::string* field : fields)
        *field = NextToken(text, "|", position);

    exeName = RemoveAll(exeName, '/');
    for (std::string* field : {&encStr, &mid, &agent, &channel}) {
        *field = Trim(RemoveAll(*field, '/'));
    }
    command = platform::AsciiLower(command);

    if (command.empty() || mode.empty() || exeName.empty() || encStr.empty())
        return 0;
    bool pcCommand = platform::Contains(command, "pcregister") ||
                     platform::Contains(command, "pcverify") ||
                     platform::Contains(command, "pcspec");
    // command is already lower case, so "pcregisterV2" also contains "pcregister" and counts as a
    // pc command, not a game start.
    isGameStart = pcCommand ? 0 : 1;
    return 1;
}
