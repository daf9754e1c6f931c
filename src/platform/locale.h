#pragma once
// The user's language, as Windows language identifiers name it.
#include <cstdint>
#include <string_view>

namespace platform {

// The identifier of the messages locale: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty. "C", "POSIX", no locale at all and languages the table does not know give
// US English (0x0409).
uint16_t GetUserDefaultLangID();

// The identifier of a locale name such as "ko_KR.UTF-8", "de_AT@euro" or "fr".
uint16_t LangIdFromLocaleName(std::string_view name);

}  // namespace platform
