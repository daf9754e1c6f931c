/*
 * Picks the user's language from the first non-empty LC_ALL, LC_MESSAGES or LANG, else from "C".
 */
#include "platform/locale.h"

#include <cstdlib>

namespace platform {

uint16_t GetUserDefaultLangID() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return LangIdFromLocaleName(value);
    }
    return LangIdFromLocaleName("C");
}

}  // namespace platform
