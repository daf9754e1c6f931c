#include "platform/file_system.h"

#include <array>

#include "platform/process.h"
#include "platform/text.h"

namespace platform {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr char kOtherSeparator = '/';
#else
constexpr char kSeparator = '/';
constexpr char kOtherSeparator = '\\';
#endif

#ifdef _WIN32
// Names that Windows turns into devices in any folder, with or without an extension: the ports
// take the digits 0 to 9 and the superscripts one to three (UTF-8 here), and the console has two
// names of its own.
bool IsDeviceName(std::string_view part) {
    static constexpr std::array<const char*, 32> kDevices = {
        "CON",  "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$", "COM0",
        "COM1", "COM2",        "COM3",        "COM4",        "COM5",        "COM6",    "COM7",
        "COM8", "COM9",        "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT0",    "LPT1",
        "LPT2", "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",    "LPT8",
        "LPT9", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (const char* device : kDevices) {
        if (EqualsNoCase(base, device))
            return true;
    }
    return false;
}

// Windows drops trailing dots and blanks from a name, so ".. " is "..": a part made of dots and
// blanks only is refused, except ".".
bool IsDotsAndBlanks(std::string_view part) {
    return !part.empty() && part.find_first_not_of(". ") == std::string_view::npos;
}
#endif

// A part of a relative name that must not be used on this system.
bool IsRefusedPart(std::string_view part) {
    if (part == "..")
        return true;
#ifdef _WIN32
    return (part != "." && IsDotsAndBlanks(part)) || IsDeviceName(part);
#else
    return false;
#endif
}

}  // namespace

std::string NativeRelativeName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == kOtherSeparator)
            c = kSeparator;
    }
    return out;
}

std::string JoinPath(std::string_view folder, std::string_view relativeName) {
    return std::string(folder) + kSeparator + NativeRelativeName(relativeName);
}

bool IsContainedRelativeName(std::string_view name) {
    const std::string path = NativeRelativeName(name);
    // A leading separator stays inside too: JoinPath puts the folder in front of it. A colon
    // names a drive or, on Windows, a file's alternate stream.
    if (path.empty() || path.find(':') != std::string::npos)
        return false;
    bool anyPart = false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t separator = path.find(kSeparator, start);
        const size_t end = separator == std::string::npos ? path.size() : separator;
        const std::string_view part(path.data() + start, end - start);
        if (IsRefusedPart(part))
            return false;
        anyPart = anyPart || (!part.empty() && part != ".");
        start = end + 1;
    }
    return anyPart;
}

bool WaitForPath(const std::string& path, uint32_t limitMs) {
    constexpr uint32_t kStepMs = 10;
    for (uint32_t waited = 0; !PathExists(path); waited += kStepMs) {
        if (waited >= limitMs)
            return false;
        Sleep(kStepMs);
    }
    return true;
}

}  // namespace platform
