#include "platform/posix/desktop_session.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text.h"

extern char** environ;

namespace platform::posix {

namespace {

bool NamesUtf8(const std::string& locale) {
    std::string lower = AsciiLower(locale);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

bool InGraphicalSession() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && v[0] != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// GTK and Qt read their arguments in the locale's character set; under "C" or another
// non-UTF-8 locale zenity refuses the Korean text outright. The dialog then gets a UTF-8
// character type; the language of its buttons stays the user's.
std::vector<std::string> DialogEnvironment() {
    std::vector<std::string> env;
    std::optional<std::string> lcAll, lcCtype, lang;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto take = [&](const char* name, std::optional<std::string>& slot) {
            size_t n = std::strlen(name);
            if (entry.compare(0, n, name) == 0 && entry.size() > n && entry[n] == '=') {
                slot = entry.substr(n + 1);
                return true;
            }
            return false;
        };
        if (take("LC_ALL", lcAll) || take("LC_CTYPE", lcCtype))
            continue;
        take("LANG", lang);
        env.push_back(entry);
    }
    auto nonEmpty = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    std::string ctype = nonEmpty(lcAll) ? *lcAll : nonEmpty(lcCtype) ? *lcCtype : lang.value_or("");
    if (NamesUtf8(ctype)) {
        if (lcAll)
            env.push_back("LC_ALL=" + *lcAll);
        if (lcCtype)
            env.push_back("LC_CTYPE=" + *lcCtype);
        return env;
    }
    env.push_back("LC_CTYPE=C.UTF-8");
    if (nonEmpty(lcAll))
        env.push_back("LC_MESSAGES=" + *lcAll);
    return env;
}

}  // namespace platform::posix
