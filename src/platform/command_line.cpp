#include "platform/command_line.h"

namespace platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool NeedsQuotes(const std::string& argument) {
    return argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
}

// Reads the program name: up to the closing quote when it starts with one, else up to a blank.
size_t ReadProgramName(const std::string& text, std::string& name) {
    size_t i = 0;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsBlank(c))
            break;
        name.push_back(c);
    }
    return i;
}

}  // namespace

std::string EscapeInsideQuotes(const std::string& text, bool closingQuoteFollows) {
    std::string out;
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before a closing quote are doubled too.
    out.append(closingQuoteFollows ? backslashes * 2 : backslashes, '\\');
    return out;
}

std::string QuoteCommandLineArgument(const std::string& argument) {
    if (!NeedsQuotes(argument))
        return argument;
    // Appended in place: GCC 12 takes `"\"" + text` for an overlapping copy at -O3.
    std::string quoted = "\"";
    quoted += EscapeInsideQuotes(argument, true);
    quoted += '"';
    return quoted;
}

std::string JoinCommandLineArguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            text.push_back(' ');
        text += QuoteCommandLineArgument(arguments[i]);
    }
    return text;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    std::string name;
    size_t i = ReadProgramName(commandLine, name);
    args.push_back(name);

    const size_t n = commandLine.size();
    while (true) {
        while (i < n && IsBlank(commandLine[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(commandLine[i]))) {
            size_t backslashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && commandLine[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    // A doubled quote inside quotes is a literal quote.
                    arg.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < n && (quoted || !IsBlank(commandLine[i])))
                    arg.push_back(commandLine[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace platform
