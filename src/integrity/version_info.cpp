/*
 * Reads one string value from a program file's version data. It maps the file, takes the version
 * resource of a PE image, or else the ELF version section, and picks the value for the user's
 * default language. Both public overloads share one template, and an exception thrown on the way
 * becomes "" like any other failure.
 */
#include "integrity/version_info.h"

#include <optional>

#include "integrity/elf_section.h"
#include "integrity/pe_image.h"
#include "integrity/resource_tree.h"
#include "integrity/version_resource.h"
#include "platform/locale.h"
#include "platform/mapped_file.h"

namespace integrity {
namespace {

// The version block of a Windows program file, or of an ELF file's version section.
std::optional<Bytes> FindVersionBlock(Bytes file, uint16_t userLanguage) {
    PeImage image;
    // A file that parses as a PE image never falls back to the ELF section, even when it has no
    // version resource.
    if (PeImage::Parse(file, image) == PeError::kNone)
        return FindVersionResource(image, userLanguage);
    return FindElfSection(file, kVersionSectionName);
}

template <typename Source>
std::string ReadVersionString(const Source& source, const std::string& valueName) {
    // An unknown value name is turned down before the file is opened.
    if (!IsVersionValueName(valueName))
        return "";
    platform::MappedFile file;
    if (file.Open(source) != 0)
        return "";
    uint16_t userLanguage = platform::GetUserDefaultLangID();
    std::optional<Bytes> block = FindVersionBlock(file.bytes(), userLanguage);
    if (!block)
        return "";
    return VersionString(*block, valueName, userLanguage);
}

}  // namespace
}  // namespace integrity

std::string GetFileVersionString(const std::string& filePath, const std::string& valueName) {
    try {
        return integrity::ReadVersionString(filePath, valueName);
    } catch (...) {
        return "";  // out of memory: no version, like every other failure
    }
}

std::string GetFileVersionString(const platform::OpenedFile& file, const std::string& valueName) {
    try {
        return integrity::ReadVersionString(file, valueName);
    } catch (...) {
        return "";
    }
}
