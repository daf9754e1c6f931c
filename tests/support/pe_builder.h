#pragma once
// Writes small valid PE images at test time: a .text section with some code bytes and, when
// asked, a .rsrc section holding one version resource.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integrity/version_resource_writer.h"

namespace testsupport {

struct PeBuildOptions {
    bool pe32 = false;                                      // PE32 (x86) instead of PE32+ (x64)
    std::string code = std::string("\x48\x31\xc0\xc3", 4);  // xor rax, rax; ret
    // The RT_VERSION resource (ID 1); nothing writes no .rsrc section.
    std::optional<integrity::VersionResourceDescription> version;
    uint16_t versionResourceLanguage = 0x0409;
};

// The bytes of the program file.
std::string BuildPeImage(const PeBuildOptions& options);

// Version 1.2.3.4 with one string table per entry of `tables`; the translation table lists the
// tables' translations unless `withTranslationTable` is false.
integrity::VersionResourceDescription MakeVersionResource(
    std::vector<integrity::VersionStringTable> tables, bool withTranslationTable = true);

}  // namespace testsupport
