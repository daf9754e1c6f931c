#pragma once
// Finds resources in the resource tree of a PE image (type, then name, then language).
#include <cstdint>
#include <optional>

#include "integrity/byte_view.h"
#include "integrity/pe_image.h"

namespace integrity {

// The data of the version resource (type RT_VERSION, ID 1). Of its languages the neutral one is
// taken first, then `userLanguage`, then US English, then the first. Nothing when the file has
// no such resource or its tree is damaged.
std::optional<Bytes> FindVersionResource(const PeImage& image, uint16_t userLanguage);

}  // namespace integrity
