/*
 * Turns a POSIX locale name into a Windows language identifier. It first drops the codeset and
 * modifier, then lowercases the language and uppercases the territory. It tries
 * "language_TERRITORY" in the table, then the language alone, and falls back to US English. The
 * table is searched front to back, one entry at a time.
 */
#include "platform/locale.h"

#include <optional>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

// Returned when neither the territory form nor the bare language is in the table.
constexpr uint16_t kUsEnglish = 0x0409;

struct LocaleLanguage {
    std::string_view name;  // "language_TERRITORY", or the language alone for its default
    uint16_t id;
};

// Keys must be a lowercase language with an optional uppercase territory, because
// LangIdFromLocaleName builds its lookup keys in exactly that case. An entry in any other case
// would never match.
constexpr LocaleLanguage kLanguages[] = {
    {"af", 0x0436},    {"am", 0x045e},    {"ar", 0x0401},    {"ar_EG", 0x0c01}, {"ar_AE", 0x3801},
    {"az", 0x042c},    {"be", 0x0423},    {"bg", 0x0402},    {"bn", 0x0445},    {"bn_BD", 0x0845},
    {"bs", 0x141a},    {"ca", 0x0403},    {"cs", 0x0405},    {"cy", 0x0452},    {"da", 0x0406},
    {"de", 0x0407},    {"de_AT", 0x0c07}, {"de_CH", 0x0807}, {"de_LI", 0x1407}, {"de_LU", 0x1007},
    {"el", 0x0408},    {"en", 0x0409},    {"en_AU", 0x0c09}, {"en_CA", 0x1009}, {"en_GB", 0x0809},
    {"en_IE", 0x1809}, {"en_IN", 0x4009}, {"en_NZ", 0x1409}, {"en_PH", 0x3409}, {"en_SG", 0x4809},
    {"en_ZA", 0x1c09}, {"es", 0x0c0a},    {"es_AR", 0x2c0a}, {"es_CL", 0x340a}, {"es_CO", 0x240a},
    {"es_MX", 0x080a}, {"es_US", 0x540a}, {"et", 0x0425},    {"eu", 0x042d},    {"fa", 0x0429},
    {"fi", 0x040b},    {"fil", 0x0464},   {"fr", 0x040c},    {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c},
    {"fr_CH", 0x100c}, {"fr_LU", 0x140c}, {"ga", 0x083c},    {"gl", 0x0456},    {"gu", 0x0447},
    {"he", 0x040d},    {"hi", 0x0439},    {"hr", 0x041a},    {"hu", 0x040e},    {"hy", 0x042b},
    {"id", 0x0421},    {"is", 0x040f},    {"it", 0x0410},    {"it_CH", 0x0810}, {"ja", 0x0411},
    {"ka", 0x0437},    {"kk", 0x043f},    {"km", 0x0453},    {"kn", 0x044b},    {"ko", 0x0412},
    {"lo", 0x0454},    {"lt", 0x0427},    {"lv", 0x0426},    {"mk", 0x042f},    {"ml", 0x044c},
    {"mn", 0x0450},    {"mr", 0x044e},    {"ms", 0x043e},    {"mt", 0x043a},    {"my", 0x0455},
    {"nb", 0x0414},    {"ne", 0x0461},    {"nl", 0x0413},    {"nl_BE", 0x0813}, {"nn", 0x0814},
    {"no", 0x0414},    {"pa", 0x0446},    {"pl", 0x0415},    {"pt", 0x0816},    {"pt_BR", 0x0416},
    {"ro", 0x0418},    {"ru", 0x0419},    {"si", 0x045b},    {"sk", 0x041b},    {"sl", 0x0424},
    {"sq", 0x041c},    {"sr", 0x281a},    {"sv", 0x041d},    {"sv_FI", 0x081d}, {"sw", 0x0441},
    {"ta", 0x0449},    {"te", 0x044a},    {"th", 0x041e},    {"tr", 0x041f},    {"uk", 0x0422},
    {"ur", 0x0420},    {"uz", 0x0443},    {"vi", 0x042a},    {"zh", 0x0804},    {"zh_HK", 0x0c04},
    {"zh_MO", 0x1404}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404},
};

std::optional<uint16_t> Lookup(std::string_view name) {
    for (const LocaleLanguage& language : kLanguages)
        if (language.name == name)
            return language.id;
    return std::nullopt;
}

}  // namespace

uint16_t LangIdFromLocaleName(std::string_view name) {
    // language[_TERRITORY][.codeset][@modifier]
    name = name.substr(0, name.find_first_of(".@"));
    size_t underscore = name.find('_');
    // With no underscore, substr(0, npos) takes the whole name, so "FR" becomes the language "fr".
    std::string language = AsciiLower(name.substr(0, underscore));
    if (underscore != std::string_view::npos) {
        std::string territory = AsciiUpper(name.substr(underscore + 1));
        // "de_at" becomes the key "de_AT" and gives 0x0c07. "ko_KR" has no entry of its own, so it
        // falls through to "ko".
        if (std::optional<uint16_t> id = Lookup(language + "_" + territory))
            return *id;
    }
    // An empty name, "C" (looked up as "c") and "POSIX" all miss the table and give 0x0409.
    return Lookup(language).value_or(kUsEnglish);
}

}  // namespace platform
