// Any bytes as an ELF file whose version section is looked for and read.
#include <cstddef>
#include <cstdint>

#include "integrity/elf_section.h"
#include "integrity/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    integrity::Bytes file(data, size);
    if (auto block = integrity::FindElfSection(file, integrity::kVersionSectionName))
        integrity::VersionString(*block, "ProductVersion", 0x0409);
    return 0;
}
