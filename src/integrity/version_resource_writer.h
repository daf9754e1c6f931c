#pragma once
// Writes VS_VERSIONINFO blocks: the build embeds the starter's own version with it, and tests
// make program files with chosen version resources.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integrity/version_resource.h"

namespace integrity {

// One "\StringFileInfo\<language><code page>" table; texts are UTF-8.
struct VersionStringTable {
    VersionTranslation translation;
    std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionResourceDescription {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::vector<VersionStringTable> stringTables;
    // Entries of "\VarFileInfo\Translation"; nothing writes no VarFileInfo at all.
    std::optional<std::vector<VersionTranslation>> translations;
};

// The translations of the string tables, in their order.
std::vector<VersionTranslation> TranslationsOf(const std::vector<VersionStringTable>& tables);

// The VS_VERSIONINFO block, starting at a 32-bit boundary.
std::vector<uint8_t> WriteVersionResource(const VersionResourceDescription& description);

}  // namespace integrity
