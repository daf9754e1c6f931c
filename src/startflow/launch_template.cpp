// Filling the parameter templates of the game program and the installer.
#include <vector>

#include "platform/command_line.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "startflow/starter_config.h"
#include "telemetry/quillet.h"

namespace {

// The template's text with, for each byte, the inserted value it came from (-1: the template
// itself). A value inserted into another value's text stays part of that value.
struct FilledText {
    std::string text;
    std::vector<int> origin;
    int values = 0;
    // UTF-16 units of `text`, counted as it grows; past the limit the filling stops.
    size_t units = platform::Utf16Length(text);
    bool tooLong = units > platform::kCommandLineLimit;

    void Replace(const std::string& placeholder, const std::string& value) {
        FilledText out;
        out.values = values;
        const size_t valueUnits = platform::Utf16Length(value);
        size_t from = 0;
        for (size_t at; !out.tooLong && (at = text.find(placeholder, from)) != std::string::npos;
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
            out.Count(valueUnits);
        }
        if (!out.tooLong)
            out.Append(text.size() - from, text.data() + from, origin.data() + from);
        *this = std::move(out);
    }

    void Append(size_t count, const char* bytes, const int* owners) {
        text.append(bytes, count);
        origin.insert(origin.end(), owners, owners + count);
        Count(platform::Utf16Length(std::string_view(bytes, count)));
    }

    void Count(size_t added) {
        units += added;
        tooLong = tooLong || units > platform::kCommandLineLimit;
    }
};

// The command-line text with, for each byte, the piece it came from, as QuotedValues builds it.
struct QuotedText {
    std::string text;
    std::vector<int> origin;

    void Append(const std::string& piece, int owner) {
        text += piece;
        origin.insert(origin.end(), piece.size(), owner);
    }

    // Backslashes escape a quote only together with the quote's own piece: those of another piece
    // right before it are doubled, so that they stay literal and the quote keeps its meaning.
    std::string WithLiteralBackslashes() const {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            size_t end = text.find_first_not_of('\\', i);
            if (end == i) {
                out.push_back(text[i++]);
                continue;
            }
            if (end == std::string::npos)
                end = text.size();
            // [i, foreign) are doubled: those before a quote that are not the quote's own.
            size_t foreign = i;
            if (end < text.size() && text[end] == '"') {
                foreign = end;
                while (foreign > i && origin[foreign - 1] == origin[end])
                    --foreign;
            }
            out.append((foreign - i) * 2 + (end - foreign), '\\');
            i = end;
        }
        return out;
    }
};

// Each inserted value stays one argument (or one part of an argument) when the program splits
// its command line, and never changes how the rest of it splits: a value with blanks, tabs or
// quotes is quoted, others are left as they are.
std::string QuotedValues(const FilledText& filled) {
    const std::string& text = filled.text;
    QuotedText out;
    bool inQuotes = false;
    size_t backslashes = 0;
    for (size_t i = 0; i < text.size();) {
        if (filled.origin[i] < 0) {
            const char c = text[i++];
            if (c == '"' && backslashes % 2 == 0)
                inQuotes = !inQuotes;
            backslashes = c == '\\' ? backslashes + 1 : 0;
            out.Append(std::string(1, c), -1);
            continue;
        }
        size_t end = i;
        while (end < text.size() && filled.origin[end] == filled.origin[i])
            ++end;
        const std::string value = text.substr(i, end - i);
        if (inQuotes) {
            // Blanks are safe inside the template's own quotes; quotes are escaped.
            out.Append(platform::EscapeInsideQuotes(value, false), filled.origin[i]);
        } else if (value.find_first_of(" \t\"") != std::string::npos) {
            out.Append(platform::QuoteCommandLineArgument(value), filled.origin[i]);
        } else {
            out.Append(value, filled.origin[i]);
        }
        backslashes = 0;
        i = end;
    }
    return out.WithLiteralBackslashes();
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
        if (!filled.tooLong && platform::Contains(filled.text, placeholder))
            filled.Replace(placeholder, *value);
    }
    // The telemetry client is asked only when its key is wanted.
    if (!filled.tooLong && platform::Contains(filled.text, "{KEY}"))
        filled.Replace("{KEY}", CQuillet::GetInstance()->sequenceKey);
    return QuotedValues(filled);
}
