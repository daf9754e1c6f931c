/*
 * Locates a named section in a little-endian ELF file. The class byte picks a Layout, and the file
 * header gives the section-header table and the index of the string table that each header's name
 * offset points into. The first header whose name matches exactly yields its file bytes.
 */
#include "integrity/elf_section.h"

#include <algorithm>

namespace integrity {
namespace {

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint32_t kNoBits = 8;  // SHT_NOBITS: occupies no file bytes

// Where the two classes keep the fields this reader needs.
struct Layout {
    uint64_t headerSize;
    uint64_t tableOffsetField;
    uint64_t entrySizeField;  // followed by the entry count and the name-table index
    uint64_t entrySize;
    uint64_t sectionOffsetField;
    bool wide;  // 64-bit addresses and sizes
};
// Offsets are into the file header, except sectionOffsetField, which lies within one section
// header; the size field follows it at +4 or +8.
constexpr Layout kElf32{52, 0x20, 0x2e, 40, 16, false};
constexpr Layout kElf64{64, 0x28, 0x3a, 64, 24, true};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

uint64_t Word(const Layout& layout, const uint8_t* p) {
    return layout.wide ? Le64(p) : Le32(p);
}

SectionHeader ReadSectionHeader(const Layout& layout, const uint8_t* p) {
    uint64_t sizeField = layout.sectionOffsetField + (layout.wide ? 8 : 4);
    return SectionHeader{Le32(p), Le32(p + 4), Word(layout, p + layout.sectionOffsetField),
                         Word(layout, p + sizeField)};
}

std::optional<Bytes> SectionBytes(Bytes file, const SectionHeader& section) {
    if (section.type == kNoBits)
        return std::nullopt;
    return Slice(file, section.offset, section.size);
}

bool NameEquals(Bytes names, uint32_t at, std::string_view name) {
    if (!Fits(names.size(), at, name.size() + 1))
        return false;
    // Requiring the NUL right after the name keeps ".qversion" from matching ".qversion2"; Fits
    // has already put that NUL inside the table.
    return std::equal(name.begin(), name.end(), names.begin() + at) && names[at + name.size()] == 0;
}

}  // namespace

std::optional<Bytes> FindElfSection(Bytes file, std::string_view name) {
    // The 16 identification bytes are checked before file[4] and file[5] are read, and the header
    // size is checked before any header field is read.
    if (file.size() < 16 ||
        !std::equal(file.begin(), file.begin() + 4,
                    "\x7f"
                    "ELF") ||
        file[5] != kLittleEndian)
        return std::nullopt;
    if (file[4] != kClass32 && file[4] != kClass64)
        return std::nullopt;
    const Layout& layout = file[4] == kClass64 ? kElf64 : kElf32;
    if (file.size() < layout.headerSize)
        return std::nullopt;
    uint64_t tableOffset = Word(layout, file.data() + layout.tableOffsetField);
    uint16_t entrySize = Le16(file.data() + layout.entrySizeField);
    // A count of 0 with the real one elsewhere (65280 sections or more) is not followed.
    uint16_t count = Le16(file.data() + layout.entrySizeField + 2);
    uint16_t namesIndex = Le16(file.data() + layout.entrySizeField + 4);
    // Entries may be larger than the minimum but never smaller, so every field read stays inside
    // its entry; a count of 0 fails here too.
    if (entrySize < layout.entrySize || namesIndex >= count)
        return std::nullopt;
    std::optional<Bytes> table = Slice(file, tableOffset, uint64_t{count} * entrySize);
    if (!table)
        return std::nullopt;
    auto header = [&](uint16_t i) {
        return ReadSectionHeader(layout, table->data() + i * entrySize);
    };
    std::optional<Bytes> names = SectionBytes(file, header(namesIndex));
    if (!names)
        return std::nullopt;
    for (uint16_t i = 0; i < count; ++i) {
        SectionHeader section = header(i);
        // Only the first matching name is used: if that section is SHT_NOBITS the result is
        // nothing, even when a later section has the same name.
        if (NameEquals(*names, section.name, name))
            return SectionBytes(file, section);
    }
    return std::nullopt;
}

}  // namespace integrity
