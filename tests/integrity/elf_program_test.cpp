/*
 * Checks whether ElfProgramMachine treats an image as a program the system can start. Elf() builds
 * minimal 64-bit little-endian x86-64 images from an ELF type and a list of program-header
 * segments. IsProgram only asks whether a machine value came back. Fixed-address executables,
 * executables with an interpreter, and static executables marked PIE in DT_FLAGS_1 count as
 * programs. Shared libraries, objects, damaged images and non-ELF data do not. RealFiles repeats
 * the check on the built starter and a library when those paths are configured.
 */
#include "integrity/elf_program.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/mapped_file.h"

namespace {

// Standard ELF values: e_type ET_REL, ET_EXEC and ET_DYN; p_type PT_LOAD, PT_DYNAMIC and
// PT_INTERP.
constexpr uint16_t kExec = 2, kDyn = 3, kRel = 1;
constexpr uint32_t kLoad = 1, kDynamic = 2, kInterp = 3;

// A 64-bit little-endian ELF header for x86-64 of `type`, program headers of `segments` and, for
// a dynamic segment, the entries `dynamic` (tag, value) it holds.
struct Segment {
    uint32_t type;
    // Only a PT_DYNAMIC segment uses these; the entries are written to the file in this order,
    // each as a 16-byte tag and value.
    std::vector<std::pair<uint64_t, uint64_t>> dynamic = {};
};

// Lays out a 64-byte header, then one 56-byte program header per segment, then each dynamic
// segment's entries. With two segments the headers sit at 64 and 120, and entries start at 176.
std::string Elf(uint16_t type, const std::vector<Segment>& segments) {
    std::string bytes(64, '\0');
    // Writes value little-endian in width bytes; at() throws if a write falls outside the string.
    auto put = [&](size_t at, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            bytes.at(at + i) = static_cast<char>(value >> (8 * i));
    };
    bytes.replace(0, 4,
                  "\x7f"
                  "ELF");
    bytes[4] = 2;  // 64-bit
    bytes[5] = 1;  // little-endian
    // EI_VERSION; the following fields are e_phoff (program headers directly after the header),
    // e_phentsize and e_phnum.
    bytes[6] = 1;
    put(16, type, 2);
    put(18, 0x3e, 2);  // x86-64
    put(0x20, 64, 8);
    put(0x36, 56, 2);
    put(0x38, segments.size(), 2);
    bytes.append(56 * segments.size(), '\0');
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t header = 64 + 56 * i;
        put(header, segments[i].type, 4);
        // p_offset is taken before this segment's entries are appended, so it points at where they
        // are about to go; p_filesz follows at +32.
        put(header + 8, bytes.size(), 8);
        put(header + 32, 16 * segments[i].dynamic.size(), 8);
        for (const auto& [tag, value] : segments[i].dynamic) {
            bytes.append(16, '\0');
            put(bytes.size() - 16, tag, 8);
            put(bytes.size() - 8, value, 8);
        }
    }
    return bytes;
}

bool IsProgram(const std::string& bytes) {
    return integrity::ElfProgramMachine(
               integrity::Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        .has_value();
}

// DT_FLAGS_1 with its DF_1_PIE and DF_1_NOW bits: PIE marks a static executable, and NOW alone
// leaves a shared library.
constexpr uint64_t kFlags1 = 0x6ffffffb, kPie = 0x08000000, kNow = 0x1;

// Entries after the DT_NULL terminator (0, 0) must be ignored. Cutting the image to 100 bytes
// leaves the program header that would end at 120 incomplete, and 40 bytes cut the header itself.
TEST(ElfProgramTest, OnlyFilesTheSystemStartsArePrograms) {
    struct Case {
        const char* what;
        std::string bytes;
        bool program;
    } cases[] = {
        {"fixed-address program", Elf(kExec, {{kLoad}}), true},
        {"position-independent program", Elf(kDyn, {{kInterp}, {kLoad}}), true},
        {"static position-independent program",
         Elf(kDyn, {{kLoad}, {kDynamic, {{kFlags1, kPie | kNow}, {0, 0}}}}), true},
        {"shared library", Elf(kDyn, {{kLoad}, {kDynamic, {{kFlags1, kNow}, {0, 0}}}}), false},
        {"flag after the end of the dynamic entries",
         Elf(kDyn, {{kDynamic, {{0, 0}, {kFlags1, kPie}}}}), false},
        {"object file", Elf(kRel, {}), false},
        {"program headers outside the file", Elf(kDyn, {{kInterp}}).substr(0, 100), false},
        {"header cut short", Elf(kExec, {}).substr(0, 40), false},
        {"not ELF", std::string(64, 'M'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsProgram(c.bytes), c.program) << c.what;
}

// Runs only when the build defines QUENDLE_PLAIN_LIBRARY; otherwise the case is skipped.
TEST(ElfProgramTest, RealFiles) {
#ifndef QUENDLE_PLAIN_LIBRARY
    GTEST_SKIP() << "the Windows build's starter is a PE file";
#else
    struct Case {
        const char* what;
        const char* path;
        bool program;
    } cases[] = {
        {"the starter", QUENDLE_STARTER_BINARY, true},
        {"a shared library", QUENDLE_PLAIN_LIBRARY, false},
    };
    for (const Case& c : cases) {
        platform::MappedFile file;
        // Open returns 0 on success; ASSERT stops the case so bytes() of an unopened file is never
        // read.
        ASSERT_EQ(file.Open(c.path), 0u) << c.what;
        EXPECT_EQ(integrity::ElfProgramMachine(file.bytes()).has_value(), c.program) << c.what;
    }
#endif
}

}  // namespace
