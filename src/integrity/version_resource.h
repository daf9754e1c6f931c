#pragma once
// Reader of VS_VERSIONINFO blocks (the version resource of a program file). Blocks come from
// files that nobody here made, so every length is checked against the block and its parent.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/byte_view.h"

namespace integrity {

struct VersionTranslation {
    uint16_t language = 0x0409;
    uint16_t codePage = 0x04b0;
};

// The value at a path such as "\\VarFileInfo\\Translation". Keys compare without regard to the
// case of A-Z, so "OriginalFileName" finds the usual "OriginalFilename". Nothing when a key is
// missing or the block is damaged on the way.
std::optional<Bytes> QueryVersionValue(Bytes block, std::string_view path);

// The text of a String value at `path`, up to its terminating NUL.
std::optional<std::u16string> QueryVersionText(Bytes block, std::string_view path);

// The entries of "\\VarFileInfo\\Translation"; nothing when the block has no such value.
std::optional<std::vector<VersionTranslation>> ReadTranslations(Bytes block);

// The entry that suits a user whose default language is `userLanguage` best; nothing for an
// empty table.
std::optional<VersionTranslation> ChooseTranslation(
    const std::vector<VersionTranslation>& translations, uint16_t userLanguage);

// The value names that can be asked for, exactly as written.
inline constexpr std::array<std::string_view, 12> kVersionValueNames = {
    "CompanyName",    "FileDescription",  "FileVersion",  "InternalName",
    "LegalCopyright", "OriginalFileName", "ProductName",  "ProductVersion",
    "Comments",       "LegalTrademarks",  "PrivateBuild", "SpecialBuild",
};

// True for the twelve value names that can be asked for, compared case-sensitively.
bool IsVersionValueName(std::string_view name);

// The value `valueName` of the translation chosen for `userLanguage`, as UTF-8; "" on any
// failure.
std::string VersionString(Bytes block, std::string_view valueName, uint16_t userLanguage);

}  // namespace integrity
