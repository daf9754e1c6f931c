/*
 * Checks FindElfSection on hand-built images and on the starter. ElfFile lays out a 32- or 64-bit
 * little-endian image with a header, the ".qversion" content, the section-name table and a
 * three-entry section table at the very end. Find looks up ".qversion" and returns its bytes as a
 * string. The parameterized tests run every case for both classes. The files are found intact,
 * while damaged headers, names, offsets and sizes find nothing, as does every truncated prefix.
 * The last test looks in the real starter.
 */
#include "integrity/elf_section.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/mapped_file.h"

using integrity::Bytes;

namespace {

// A minimal ELF file: header, the bytes of ".qversion", ".shstrtab", and a section table of
// three entries (null, .qversion, .shstrtab).
struct ElfFile {
    // entrySize and tableOffset are kept so damage lambdas can rewrite single section fields after
    // construction.
    bool wide = true;
    std::string bytes;
    size_t tableOffset = 0;
    size_t entrySize = 0;

    // The names string carries embedded NULs, so its length 21 is given explicitly. ".qversion"
    // starts at index 1 and ".shstrtab" at 11, the name offsets later passed to PutSection.
    explicit ElfFile(bool is64, const std::string& content = "VERSION!") : wide(is64) {
        const size_t headerSize = wide ? 64 : 52;
        entrySize = wide ? 64 : 40;
        const std::string names = std::string("\0.qversion\0.shstrtab\0", 21);
        bytes.assign(headerSize, '\0');
        bytes.replace(0, 4,
                      "\x7f"
                      "ELF");
        bytes[4] = wide ? 2 : 1;
        bytes[5] = 1;  // little-endian
        bytes[6] = 1;
        size_t contentOffset = bytes.size();
        bytes += content;
        size_t namesOffset = bytes.size();
        bytes += names;
        tableOffset = bytes.size();
        bytes.append(3 * entrySize, '\0');
        // e_shoff sits at 0x28 in a 64-bit header and 0x20 in a 32-bit one.
        Put(wide ? 0x28 : 0x20, tableOffset, wide ? 8 : 4);
        // e_shentsize is followed by e_shnum (3) and e_shstrndx (2, the name table's entry).
        size_t shentsize = wide ? 0x3a : 0x2e;
        Put(shentsize, entrySize, 2);
        Put(shentsize + 2, 3, 2);
        Put(shentsize + 4, 2, 2);
        // Type 1 is SHT_PROGBITS; the name table below uses type 3, SHT_STRTAB.
        PutSection(1, 1, 1, contentOffset, content.size());
        PutSection(2, 11, 3, namesOffset, names.size());
    }
    void Put(size_t offset, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
    }
    // Byte position of one field of one section entry. For example, in a 64-bit file entry 1's
    // sh_offset is at tableOffset + 64 + 24.
    size_t Field(size_t index, size_t field32, size_t field64) const {
        return tableOffset + index * entrySize + (wide ? field64 : field32);
    }
    void PutSection(size_t index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        Put(Field(index, 0, 0), name, 4);
        Put(Field(index, 4, 4), type, 4);
        Put(Field(index, 16, 24), offset, wide ? 8 : 4);
        Put(Field(index, 20, 32), size, wide ? 8 : 4);
    }
    // The found span is copied into a string; a missing section gives nullopt.
    std::optional<std::string> Find() const {
        auto found = integrity::FindElfSection(
            Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ".qversion");
        if (!found)
            return std::nullopt;
        return std::string(found->begin(), found->end());
    }
};

// The parameter is the class: false builds ELF32, true ELF64.
class ElfSection : public testing::TestWithParam<bool> {};

TEST_P(ElfSection, FindsTheSectionByName) {
    EXPECT_EQ(ElfFile(GetParam()).Find(), "VERSION!");
}

TEST_P(ElfSection, FindsNothingInADamagedFile) {
    struct Damage {
        const char* name;
        std::function<void(ElfFile&)> apply;
    };
    const bool wide = GetParam();
    // Each damage is applied to a fresh file so damages never pile up. In "name runs to the
    // table's end" the name table keeps its place but shrinks to 10 bytes. ".qversion" then fills
    // indices 1 to 9 and its NUL at 10 falls outside, so the name has no terminator inside the
    // table.
    for (const Damage& d : std::vector<Damage>{
             {"big-endian", [](ElfFile& f) { f.bytes[5] = 2; }},
             {"unknown class", [](ElfFile& f) { f.bytes[4] = 3; }},
             {"no magic", [](ElfFile& f) { f.bytes[1] = 'e'; }},
             {"table past the end",
              [wide](ElfFile& f) { f.Put(wide ? 0x28 : 0x20, f.bytes.size() - 8, wide ? 8 : 4); }},
             {"table offset huge",
              [wide](ElfFile& f) { f.Put(wide ? 0x28 : 0x20, ~uint64_t{0}, wide ? 8 : 4); }},
             {"entries too small", [wide](ElfFile& f) { f.Put(wide ? 0x3a : 0x2e, 8, 2); }},
             {"name table index too big", [wide](ElfFile& f) { f.Put(wide ? 0x3e : 0x32, 3, 2); }},
             {"name past the name table",
              [](ElfFile& f) { f.Put(f.Field(1, 0, 0), 0xfffffff0, 4); }},
             {"name runs to the table's end",
              [](ElfFile& f) { f.PutSection(2, 11, 3, f.tableOffset - 21, 10); }},
             {"section past the end",
              [](ElfFile& f) { f.PutSection(1, 1, 1, f.bytes.size() - 4, 8); }},
             {"section size huge", [](ElfFile& f) { f.PutSection(1, 1, 1, 64, ~uint32_t{0}); }},
             {"section without file bytes",
              [](ElfFile& f) { f.PutSection(1, 1, 8 /* SHT_NOBITS */, 64, 8); }},
         }) {
        ElfFile file(wide);
        d.apply(file);
        EXPECT_EQ(file.Find(), std::nullopt) << d.name;
    }
}

// The section table is the last thing in the file, so every prefix from 0 bytes to one short of
// the whole must find nothing.
TEST_P(ElfSection, EveryTruncationFindsNothing) {
    ElfFile file(GetParam());
    const std::string whole = file.bytes;
    for (size_t size = 0; size < whole.size(); ++size) {
        file.bytes = whole.substr(0, size);
        EXPECT_EQ(file.Find(), std::nullopt) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Elf32AndElf64, ElfSection, testing::Values(false, true));

// Besides finding the starter's section, looking for ".qversio" must fail, showing a name must
// match in full and not as a prefix.
TEST(ElfSection, FindsTheStartersVersionSection) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows program carries a version resource instead";
#endif
    platform::MappedFile file;
    ASSERT_EQ(file.Open(QUENDLE_STARTER_BINARY), 0u);
    auto section = integrity::FindElfSection(file.bytes(), integrity::kVersionSectionName);
    ASSERT_TRUE(section);
    EXPECT_GT(section->size(), 100u);
    EXPECT_FALSE(integrity::FindElfSection(file.bytes(), ".qversio"));
}

}  // namespace
