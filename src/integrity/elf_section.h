#pragma once
// Finds a named section in a little-endian ELF file (32- or 64-bit) held in memory. Every
// offset and size in the headers is checked against the file before it is used.
#include <optional>
#include <string_view>

#include "integrity/byte_view.h"

namespace integrity {

// Section in which the starter carries its version block.
constexpr std::string_view kVersionSectionName = ".qversion";

// The file bytes of the first section called `name`; nothing when the file is no such ELF file,
// has no such section, or the section has no bytes in the file.
std::optional<Bytes> FindElfSection(Bytes file, std::string_view name);

}  // namespace integrity
