// Filling the parameter templates of the game program and the installer.
#include <vector>

#include "platform/command_line.h"
#include "platform/text.h"
#include "startflow/starter_config.h"
#include "telemetry/quillet.h"

namespace {

// The template's text with, for each byte, the inserted value it came from (-1: the template
// itself). A value inserted into another value's text stays part of that value.
struct FilledText {
    std::string text;
    std::vector<int> origin;
    int values = 0;

    void Replace(const std::string& placeholder, const std::string& value) {
        FilledText out;
        out.values = values;
        size_t from = 0;
        for (size_t at; (at = text.find(placeholder, from)) != std::string::npos;
             from = at + placeholder.size()) {
            out.Append(at - from, text.data() + from, origin.data() + from);
            int owner = origin[at];
            for (size_t i = at; i < at + placeholder.size(); ++i) {
                if (origin[i] != owner)
                    owner = -1;
            }
            if (owner < 0)
                owner = out.values++;
            out.text += value;
            out.origin.insert(out.origin.end(), value.size(), owner);
        }
        out.Append(text.size() - from, text.data() + from, origin.data() + from);
        *this = std::move(out);
    }

    void Append(size_t count, const char* bytes, const int* owners) {
        text.append(bytes, count);
        origin.insert(origin.end(), owners, owners + count);
    }
};

// Each inserted value stays one argument (or one part of an argument) when the program splits
// its command line: a value with blanks, tabs or quotes is quoted, others are left as they are.
std::string QuotedValues(const FilledText& filled) {
    const std::string& text = filled.text;
    std::string out;
    bool inQuotes = false;
    size_t backslashes = 0;
    for (size_t i = 0; i < text.size();) {
        if (filled.origin[i] < 0) {
            const char c = text[i++];
            if (c == '"' && backslashes % 2 == 0)
                inQuotes = !inQuotes;
            backslashes = c == '\\' ? backslashes + 1 : 0;
            out.push_back(c);
            continue;
        }
        size_t end = i;
        while (end < text.size() && filled.origin[end] == filled.origin[i])
            ++end;
        const std::string value = text.substr(i, end - i);
        if (inQuotes) {
            // Blanks are safe inside the template's own quotes; quotes are escaped.
            out += platform::EscapeInsideQuotes(value, end < text.size() && text[end] == '"');
        } else if (value.find_first_of(" \t\"") != std::string::npos) {
            out += platform::QuoteCommandLineArgument(value);
        } else {
            out += value;
        }
        backslashes = 0;
        i = end;
    }
    return out;
}

}  // namespace

std::string StarterConfig::FillLaunchTemplate(const std::string& templateText) const {
    // Each placeholder is replaced in the text the earlier ones produced, in this order.
    const std::pair<const char*, const std::string*> placeholders[] = {
        {"{GAMENAME}", &gameName}, {"{Mode}", &mode},       {"{EncStr}", &encStr},
        {"{MID}", &mid},           {"{CHANNEL}", &channel}, {"{AGENT}", &agent},
    };
    FilledText filled{templateText, std::vector<int>(templateText.size(), -1)};
    for (const auto& [placeholder, value] : placeholders) {
        if (platform::Contains(filled.text, placeholder))
            filled.Replace(placeholder, *value);
    }
    // The telemetry client is asked only when its key is wanted.
    if (platform::Contains(filled.text, "{KEY}"))
        filled.Replace("{KEY}", CQuillet::GetInstance()->sequenceKey);
    return QuotedValues(filled);
}
