/*
 * Builds a minimal Windows PE image in memory for tests: a DOS header pointing at the PE headers,
 * a .text section holding the given code and, when a version description is given, a .rsrc section
 * holding its serialized version resource. BuildPeImage first places the sections, with relative
 * virtual addresses (RVAs) on 0x1000 boundaries and file offsets on 0x200 boundaries, then writes
 * headers and section data into a zero-filled buffer of the final size. The Poke helpers write
 * little-endian fields at fixed offsets. MakeVersionResource supplies a description with fixed
 * versions for tests to fill with string tables.
 */
#include "support/pe_builder.h"

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeHeaderOffset = 0x80;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionResourceId = 1;
// Set in an entry's target, it marks that target as a subdirectory; the language entry leaves it
// clear and points at the data entry.
constexpr uint32_t kSubdirectoryFlag = 0x80000000;

// Rounds up to a multiple: AlignUp(424, 0x200) is 512, and a value already aligned, 0 included,
// stays unchanged.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Writes the low `bytes` bytes of value in little-endian order, first growing out with zeros when
// the field would run past its end.
void Poke(std::string& out, size_t offset, uint64_t value, size_t bytes) {
    if (out.size() < offset + bytes)
        out.resize(offset + bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        out[offset + i] = static_cast<char>(value >> (8 * i));
}
void Poke16(std::string& out, size_t offset, uint16_t value) {
    Poke(out, offset, value, 2);
}
void Poke32(std::string& out, size_t offset, uint32_t value) {
    Poke(out, offset, value, 4);
}

// rva and fileOffset stay 0 until BuildPeImage places the section.
struct Section {
    const char* name;
    uint32_t characteristics;
    std::string data;
    uint32_t rva = 0;
    uint32_t fileOffset = 0;
};

// A resource directory with one entry pointing at `target` (a subdirectory or a data entry).
void PutDirectory(std::string& out, size_t offset, uint32_t id, uint32_t target) {
    // The entry count sits at offset 14, after the 12-byte header fields and the named-entry count
    // left at zero; the single 8-byte entry follows at 16.
    Poke16(out, offset + 14, 1);  // one ID entry, no named entries
    Poke32(out, offset + 16, id);
    Poke32(out, offset + 20, target);
}

// Type 16 -> ID 1 -> language -> data entry -> VS_VERSIONINFO.
std::string ResourceSection(const std::vector<uint8_t>& block, uint16_t language, uint32_t rva) {
    // Each directory is a 16-byte header plus one 8-byte entry, 0x18 bytes, so the three
    // directories end at 0x48; the 16-byte data entry ends at 0x58, where the block begins.
    constexpr uint32_t kTypeDir = 0, kNameDir = 0x18, kLanguageDir = 0x30, kDataEntry = 0x48,
                       kData = 0x58;
    std::string out;
    PutDirectory(out, kTypeDir, kRtVersion, kSubdirectoryFlag | kNameDir);
    PutDirectory(out, kNameDir, kVersionResourceId, kSubdirectoryFlag | kLanguageDir);
    PutDirectory(out, kLanguageDir, language, kDataEntry);
    // The data entry holds an RVA, not a section offset, so the section's own RVA is added to the
    // block's offset.
    Poke32(out, kDataEntry, rva + kData);
    Poke32(out, kDataEntry + 4, static_cast<uint32_t>(block.size()));
    // Pads the data entry out to its full 16 bytes before the block is appended.
    out.resize(kData);
    out.append(block.begin(), block.end());
    return out;
}

void PutDosHeader(std::string& out) {
    out[0] = 'M';
    out[1] = 'Z';
    Poke32(out, 0x3c, kPeHeaderOffset);
}

// COFF header and optional header; returns the offset of the section table.
size_t PutPeHeaders(std::string& out, bool pe32, const std::vector<Section>& sections,
                    uint32_t sizeOfHeaders, uint32_t sizeOfImage, const Section* resources) {
    const uint16_t optionalSize = pe32 ? 224 : 240;
    size_t coff = kPeHeaderOffset + 4;
    std::memcpy(out.data() + kPeHeaderOffset, "PE\0\0", 4);
    Poke16(out, coff, pe32 ? 0x14c : 0x8664);
    Poke16(out, coff + 2, static_cast<uint16_t>(sections.size()));
    Poke16(out, coff + 16, optionalSize);
    Poke16(out, coff + 18, pe32 ? 0x0102 : 0x0022);  // executable, 32-bit or large-address aware

    size_t opt = coff + 20;
    const Section& text = sections.front();
    Poke16(out, opt, pe32 ? 0x10b : 0x20b);
    out[opt + 2] = 14;  // linker version
    // The size of code counts only .text, rounded to file alignment.
    Poke32(out, opt + 4, AlignUp(static_cast<uint32_t>(text.data.size()), kFileAlignment));
    Poke32(out, opt + 16, text.rva);  // entry point
    Poke32(out, opt + 20, text.rva);  // base of code
    // PE32 has a 4-byte base at 28 after a base-of-data field; PE32+ drops that field and uses an
    // 8-byte base at 24.
    if (pe32)
        Poke32(out, opt + 28, 0x400000);
    else
        Poke(out, opt + 24, 0x140000000ull, 8);
    Poke32(out, opt + 32, kSectionAlignment);
    Poke32(out, opt + 36, kFileAlignment);
    Poke16(out, opt + 40, 6);  // operating system version 6.0
    Poke16(out, opt + 48, 6);  // subsystem version 6.0
    Poke32(out, opt + 56, sizeOfImage);
    Poke32(out, opt + 60, sizeOfHeaders);
    Poke16(out, opt + 68, 2);       // Windows GUI
    Poke16(out, opt + 70, 0x8160);  // ASLR, NX, high entropy, terminal-server aware
    size_t sizes = opt + 72;
    size_t sizeField = pe32 ? 4 : 8;
    // Four size fields of 4 bytes in PE32 or 8 in PE32+, so they end at opt+88 or opt+104,
    // followed by a 4-byte field and the directory count.
    for (uint64_t v : {0x100000u, 0x1000u, 0x100000u, 0x1000u}) {
        Poke(out, sizes, v, sizeField);
        sizes += sizeField;
    }
    size_t directories = pe32 ? opt + 96 : opt + 112;
    // Sixteen directory entries of 8 bytes follow, which fills the optional header to 224 or 240
    // bytes.
    Poke32(out, directories - 4, 16);
    // Entry 2 of the directories is filled only when there is a resource section; all others stay
    // zero.
    if (resources != nullptr) {
        Poke32(out, directories + 2 * 8, resources->rva);
        Poke32(out, directories + 2 * 8 + 4, static_cast<uint32_t>(resources->data.size()));
    }
    return opt + optionalSize;
}

void PutSectionHeader(std::string& out, size_t offset, const Section& section) {
    // Copies the name without its terminator; the rest of the 8-byte name field is already zero.
    std::memcpy(out.data() + offset, section.name, std::strlen(section.name));
    Poke32(out, offset + 8, static_cast<uint32_t>(section.data.size()));
    Poke32(out, offset + 12, section.rva);
    // The virtual size is the exact data length, while the raw size is rounded to the file
    // alignment, matching the space BuildPeImage reserves.
    Poke32(out, offset + 16, AlignUp(static_cast<uint32_t>(section.data.size()), kFileAlignment));
    Poke32(out, offset + 20, section.fileOffset);
    Poke32(out, offset + 36, section.characteristics);
}

}  // namespace

std::string BuildPeImage(const PeBuildOptions& options) {
    std::vector<Section> sections;
    sections.push_back(Section{".text", 0x60000020, options.code});
    const uint16_t optionalSize = options.pe32 ? 224 : 240;
    // Room for two 40-byte section headers, the most this builder makes: 0x80 + 4 + 20 + 240 + 80
    // = 424 for PE32+, 408 for PE32, both rounding to 512.
    uint32_t headersEnd = kPeHeaderOffset + 4 + 20 + optionalSize + 2 * 40;
    uint32_t sizeOfHeaders = AlignUp(headersEnd, kFileAlignment);
    sections.front().rva = kSectionAlignment;
    if (options.version) {
        // Counting empty code as one byte keeps .rsrc off .text's RVA: AlignUp(0x1000 + 1, 0x1000)
        // gives 0x2000.
        uint32_t codeSize = static_cast<uint32_t>(std::max<size_t>(options.code.size(), 1));
        uint32_t rva = AlignUp(sections.front().rva + codeSize, kSectionAlignment);
        std::vector<uint8_t> block = integrity::WriteVersionResource(*options.version);
        sections.push_back(Section{".rsrc", 0x40000040,
                                   ResourceSection(block, options.versionResourceLanguage, rva)});
        sections.back().rva = rva;
    }
    // Sections follow the headers back to back, each taking its size rounded up to 0x200, so 10
    // bytes of code occupy 512 to 1024.
    uint32_t fileOffset = sizeOfHeaders;
    for (Section& section : sections) {
        section.fileOffset = fileOffset;
        fileOffset += AlignUp(static_cast<uint32_t>(section.data.size()), kFileAlignment);
    }
    const Section& last = sections.back();
    // The image size runs to the end of the last section's RVA range: 10 bytes of code alone give
    // AlignUp(0x1010, 0x1000) = 0x2000.
    uint32_t sizeOfImage =
        AlignUp(last.rva + static_cast<uint32_t>(last.data.size()), kSectionAlignment);

    // The buffer has its final size and is zero-filled, so every field left unwritten reads as
    // zero.
    std::string out(fileOffset, '\0');
    PutDosHeader(out);
    size_t table = PutPeHeaders(out, options.pe32, sections, sizeOfHeaders, sizeOfImage,
                                options.version ? &sections.back() : nullptr);
    for (const Section& section : sections) {
        PutSectionHeader(out, table, section);
        table += 40;
        // Replacing exactly data.size() bytes keeps the buffer length unchanged; the padding up to
        // the next aligned offset stays zero.
        out.replace(section.fileOffset, section.data.size(), section.data);
    }
    return out;
}

integrity::VersionResourceDescription MakeVersionResource(
    std::vector<integrity::VersionStringTable> tables, bool withTranslationTable) {
    integrity::VersionResourceDescription description;
    description.fileVersion = {1, 2, 3, 4};
    description.productVersion = {1, 2, 3, 4};
    // The translations are derived before the tables are moved into the description; reversing
    // these two steps would derive them from emptied tables.
    if (withTranslationTable)
        description.translations = integrity::TranslationsOf(tables);
    description.stringTables = std::move(tables);
    return description;
}

}  // namespace testsupport
