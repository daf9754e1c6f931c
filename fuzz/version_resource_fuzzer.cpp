// Any bytes as a version block, read by a user whose language the first two bytes give.
#include <cstddef>
#include <cstdint>

#include "integrity/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint16_t language = static_cast<uint16_t>(data[0] | data[1] << 8);
    integrity::Bytes block(data + 2, size - 2);
    for (const char* name : {"ProductVersion", "OriginalFileName", "CompanyName"})
        integrity::VersionString(block, name, language);
    integrity::QueryVersionValue(block, "\\");
    return 0;
}
