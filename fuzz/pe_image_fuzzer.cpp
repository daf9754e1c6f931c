// Any bytes as a program file: the PE reader, its RVA mapping and the resource tree.
#include <cstddef>
#include <cstdint>

#include "integrity/pe_image.h"
#include "integrity/resource_tree.h"
#include "integrity/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    integrity::Bytes file(data, size);
    integrity::PeImage image;
    if (integrity::PeImage::Parse(file, image) != integrity::PeError::kNone)
        return 0;
    integrity::FileRange certificates;
    image.CertificateTable(certificates);
    for (const integrity::PeSection& section : image.sections())
        image.BytesAtRva(section.virtualAddress, section.virtualSize);
    for (uint16_t language : {0x0000, 0x0409, 0x0412})
        if (auto block = integrity::FindVersionResource(image, language))
            integrity::VersionString(*block, "ProductVersion", language);
    return 0;
}
