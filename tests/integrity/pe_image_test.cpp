/*
 * Checks PeImage::Parse and its accessors on images from testsupport::BuildPeImage in both the
 * PE32 and the PE32+ layout, then damages copies with Poke16 and Poke32 at fixed header offsets
 * and checks which PeError each damage gives. The offsets rely on the builder putting "PE\0\0" at
 * 0x80, so the COFF header starts at 0x84 and the optional header at 0x98 = 0x84 + 20. Each test
 * parses a fresh View of its string after poking it. PrintTo makes gtest show PeError names and
 * case names instead of raw values.
 */
#include "integrity/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/pe_builder.h"

namespace integrity {
// Names in failure messages instead of numbers.
void PrintTo(PeError error, std::ostream* os) {
    *os << PeErrorName(error);
}
}  // namespace integrity

using integrity::Bytes;
using integrity::FileRange;
using integrity::PeError;
using integrity::PeImage;
using testsupport::BuildPeImage;
using testsupport::PeBuildOptions;

namespace {

// Gives Parse the string's buffer and length as Bytes. The tests call it afresh after each poke.
Bytes View(const std::string& file) {
    return Bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

// Writes little-endian, low byte first: 0x00000210 becomes 10 02 00 00. std::string::at throws
// out_of_range for an offset past the end instead of writing there.
void Poke32(std::string& file, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file.at(offset + i) = static_cast<char>(value >> (8 * i));
}
void Poke16(std::string& file, uint64_t offset, uint16_t value) {
    file.at(offset) = static_cast<char>(value);
    file.at(offset + 1) = static_cast<char>(value >> 8);
}

// The version resource makes the builder add a .rsrc section after .text. The layout test counts
// it, and it gives the hostile cases a second section header to damage.
PeBuildOptions WithVersion(bool pe32) {
    PeBuildOptions options;
    options.pe32 = pe32;
    options.version =
        testsupport::MakeVersionResource({{{0x0409, 0x04b0}, {{"ProductVersion", "1.2.3.4"}}}});
    return options;
}

class PeImageLayout : public testing::TestWithParam<bool> {};

TEST_P(PeImageLayout, ReadsHeadersSectionsAndDirectories) {
    // Runs once with pe32 false (PE32+) and once with pe32 true (PE32), as instantiated below.
    const bool pe32 = GetParam();
    std::string file = BuildPeImage(WithVersion(pe32));
    PeImage image;
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);

    EXPECT_EQ(image.isPe32Plus(), !pe32);
    EXPECT_EQ(image.machine(), pe32 ? 0x14c : 0x8664);
    EXPECT_EQ(image.sizeOfHeaders(), 0x200u);
    // After "PE\0\0" at 0x80 come the 4 signature bytes and the 20-byte COFF header, so the
    // optional header starts 24 bytes later. CheckSum is 64 bytes into it.
    EXPECT_EQ(image.optionalHeaderOffset(), 0x80u + 24);
    EXPECT_EQ(image.checkSumOffset(), 0x80u + 24 + 64);
    // The data directories begin 96 bytes into a PE32 optional header and 112 bytes into a PE32+
    // one. The certificate entry is the fifth directory, 4 × 8 = 32 bytes further on, which gives
    // 128 or 144.
    EXPECT_EQ(image.certificateEntryOffset(), 0x80u + 24 + (pe32 ? 128 : 144));
    EXPECT_EQ(image.directoryCount(), 16u);

    ASSERT_EQ(image.sections().size(), 2u);
    const integrity::PeSection& text = image.sections()[0];
    const integrity::PeSection& rsrc = image.sections()[1];
    EXPECT_EQ(text.name, ".text");
    EXPECT_EQ(rsrc.name, ".rsrc");
    // The resource directory entry must point at the start of .rsrc.
    EXPECT_EQ(image.directory(integrity::kResourceDirectory).virtualAddress, rsrc.virtualAddress);

    EXPECT_EQ(image.RvaToFileOffset(text.virtualAddress, 4), text.pointerToRawData);
    EXPECT_EQ(image.RvaToFileOffset(rsrc.virtualAddress + 8, 8), rsrc.pointerToRawData + 8);
    // An RVA inside the first 0x200 bytes maps to the same file offset, because the headers lie at
    // the start of both.
    EXPECT_EQ(image.RvaToFileOffset(0x10, 4), 0x10u);  // inside the headers
    auto code = image.BytesAtRva(text.virtualAddress, 4);
    ASSERT_TRUE(code);
    // The four bytes must equal the code the builder writes at the start of .text.
    EXPECT_EQ(std::string(code->begin(), code->end()), std::string("\x48\x31\xc0\xc3", 4));

    FileRange range;
    // The builder leaves the certificate directory empty, so an unsigned image reports
    // kNoCertificateTable rather than a range.
    EXPECT_EQ(image.CertificateTable(range), PeError::kNoCertificateTable);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeImageLayout, testing::Values(false, true));

// The COFF characteristics sit 18 bytes into the COFF header, after "PE\0\0" at 0x80.
TEST(PeImage, OnlyExecutableImagesThatAreNoDllsArePrograms) {
    constexpr uint64_t kCharacteristics = 0x80 + 4 + 18;
    struct Case {
        const char* what;
        bool pe32;
        uint16_t characteristics;
        std::optional<uint16_t> machine;
    } cases[] = {
        {"x64 program", false, 0x0022, 0x8664},
        {"x86 program", true, 0x0102, 0x14c},
        {"x64 DLL", false, 0x2022, std::nullopt},
        {"DLL without the executable flag", false, 0x2020, std::nullopt},
        {"object without the executable flag", false, 0x0020, std::nullopt},
    };
    // 0x0002 marks an executable image and 0x2000 a DLL. Only images with the first flag and
    // without the second yield their machine, whatever the other bits (0x0020, 0x0100) say.
    for (const Case& c : cases) {
        std::string file = BuildPeImage(WithVersion(c.pe32));
        Poke16(file, kCharacteristics, c.characteristics);
        EXPECT_EQ(integrity::PeProgramMachine(View(file)), c.machine) << c.what;
    }
    // Bytes without an "MZ" start are not a program.
    EXPECT_EQ(integrity::PeProgramMachine(View(std::string(4096, 'M'))), std::nullopt);
}

TEST(PeImage, MapsOnlyBytesThatComeFromTheFile) {
    std::string file = BuildPeImage(PeBuildOptions{});
    PeImage image;
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    const integrity::PeSection& text = image.sections()[0];
    // The section's memory is larger than its raw data only past the code bytes.
    EXPECT_FALSE(image.RvaToFileOffset(text.virtualAddress + 2, 4));
    EXPECT_FALSE(image.RvaToFileOffset(text.virtualAddress - 1, 1));
    // 0xFFFFFFFF + 2 passes 2^32, so a 32-bit end would wrap to 1; the call must still fail.
    EXPECT_FALSE(image.RvaToFileOffset(0xFFFFFFFF, 2));
    // 0x1F0 + 0x20 = 0x210, which ends past the 0x200 bytes of headers. A range that starts inside
    // the headers but leaves them is refused.
    EXPECT_FALSE(image.RvaToFileOffset(0x1F0, 0x20));  // runs past the headers
}

// The certificate directory's address is a file offset, not an RVA. Here the table lies in 16
// bytes appended after the last section, which no section maps.
TEST(PeImage, FindsTheCertificateTableByFileOffset) {
    std::string file = BuildPeImage(PeBuildOptions{});
    file.append(16, '\x01');
    PeImage image;
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    const uint64_t entry = *image.certificateEntryOffset();
    // For a builder image of N bytes plus the 16 appended, the entry says offset N and size 16:
    // exactly the appended bytes.
    Poke32(file, entry, static_cast<uint32_t>(file.size() - 16));
    Poke32(file, entry + 4, 16);
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    FileRange range;
    ASSERT_EQ(image.CertificateTable(range), PeError::kNone);
    EXPECT_EQ(range.offset, file.size() - 16);
    EXPECT_EQ(range.size, 16u);

    // Size 17 reaches one byte past the end of the file. Parse still succeeds; only
    // CertificateTable refuses it.
    Poke32(file, entry + 4, 17);
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    EXPECT_EQ(image.CertificateTable(range), PeError::kBadCertificateTable);
    // 0xFFFFFFF8 + 17 exceeds 2^32, so a 32-bit sum would wrap to 9 and seem to fit; the table
    // must still be refused.
    Poke32(file, entry, 0xFFFFFFF8);
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    EXPECT_EQ(image.CertificateTable(range), PeError::kBadCertificateTable);
}

TEST(PeImage, FewerDirectoriesMeanNoCertificateEntry) {
    std::string file = BuildPeImage(PeBuildOptions{});
    // NumberOfRvaAndSizes lies 108 bytes into a PE32+ optional header. With 4 directories, the
    // certificate entry (index 4) is absent, so there is no offset for it and directory() reports
    // size 0.
    const uint64_t countField = 0x80 + 24 + 108;
    Poke32(file, countField, 4);
    PeImage image;
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    EXPECT_FALSE(image.certificateEntryOffset());
    EXPECT_EQ(image.directory(integrity::kCertificateDirectory).size, 0u);

    // A count beyond 16 is read as 16, as loaders do.
    Poke32(file, countField, 0xFFFFFFFF);
    ASSERT_EQ(PeImage::Parse(View(file), image), PeError::kNone);
    EXPECT_EQ(image.directoryCount(), 16u);
}

// damage edits a builder image in place; expected is the PeError that Parse must then return.
struct HostileCase {
    const char* name;
    std::function<void(std::string&)> damage;
    PeError expected;
};

// Shows the case's name in gtest's messages instead of its bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class PeImageHostile : public testing::TestWithParam<HostileCase> {};

// Each case starts from an intact PE32+ image with a version resource, so the offsets below hold
// and the section table has two 40-byte headers.
TEST_P(PeImageHostile, GivesTheErrorCode) {
    std::string file = BuildPeImage(WithVersion(false));
    GetParam().damage(file);
    PeImage image;
    EXPECT_EQ(PeImage::Parse(View(file), image), GetParam().expected);
}

// kCoff follows "PE\0\0" at 0x80, and kOptional is 20 bytes on. kSectionTable follows a 240-byte
// PE32+ optional header: 112 bytes of fields plus 16 directories of 8. In the COFF header, +2 is
// NumberOfSections and +16 is SizeOfOptionalHeader; in a section header, +16 is SizeOfRawData and
// +20 is PointerToRawData.
constexpr uint64_t kCoff = 0x84;
constexpr uint64_t kOptional = 0x98;
constexpr uint64_t kSectionTable = kOptional + 240;

// PeOffsetAtLastBytes leaves 3 bytes for the 4-byte signature. OptionalHeaderTooShort's 100 is
// below the 112 bytes before the directories. DirectoriesPastOptionalHeader's 112 + 8 × 15 holds
// only 15 of the 16 directories the header counts.
INSTANTIATE_TEST_SUITE_P(
    Damage, PeImageHostile,
    testing::Values(
        HostileCase{"Empty", [](std::string& f) { f.clear(); }, PeError::kNoDosHeader},
        HostileCase{"NoMz", [](std::string& f) { f[0] = 'Z'; }, PeError::kNoDosHeader},
        HostileCase{"PeOffsetPastEnd", [](std::string& f) { Poke32(f, 0x3c, 0xFFFFFFFE); },
                    PeError::kBadPeHeaderOffset},
        HostileCase{"PeOffsetAtLastBytes",
                    [](std::string& f) { Poke32(f, 0x3c, static_cast<uint32_t>(f.size() - 3)); },
                    PeError::kBadPeHeaderOffset},
        HostileCase{"NoPeSignature", [](std::string& f) { f[0x82] = 'X'; },
                    PeError::kNoPeSignature},
        HostileCase{"CoffHeaderPastEnd",
                    [](std::string& f) {
                        // Points the PE offset 8 bytes before the end and writes a valid signature
                        // there, so only 4 bytes remain for the 20-byte COFF header.
                        Poke32(f, 0x3c, static_cast<uint32_t>(f.size() - 8));
                        f.replace(f.size() - 8, 4, std::string("PE\0\0", 4));
                    },
                    PeError::kTruncatedHeaders},
        HostileCase{"OptionalHeaderPastEnd", [](std::string& f) { Poke16(f, kCoff + 16, 0xFFFF); },
                    PeError::kTruncatedHeaders},
        HostileCase{"UnknownMagic", [](std::string& f) { Poke16(f, kOptional, 0x107); },
                    PeError::kBadOptionalHeader},
        HostileCase{"OptionalHeaderTooShort", [](std::string& f) { Poke16(f, kCoff + 16, 100); },
                    PeError::kBadOptionalHeader},
        HostileCase{"DirectoriesPastOptionalHeader",
                    [](std::string& f) { Poke16(f, kCoff + 16, 112 + 8 * 15); },
                    PeError::kBadOptionalHeader},
        HostileCase{"TooManySections", [](std::string& f) { Poke16(f, kCoff + 2, 0xFFFF); },
                    PeError::kBadSectionTable},
        HostileCase{"SectionRawDataPastEnd",
                    [](std::string& f) { Poke32(f, kSectionTable + 40 + 20, 0xFFFFFF00); },
                    PeError::kSectionOutsideFile},
        HostileCase{"SectionRawSizePastEnd",
                    [](std::string& f) { Poke32(f, kSectionTable + 16, 0xFFFFFFFF); },
                    PeError::kSectionOutsideFile}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Cuts the image at every length. Parse must fail exactly on the prefixes that end before the last
// section's raw data ends, and every longer prefix must parse in full.
TEST(PeImage, EveryTruncationIsAnErrorOrAConsistentImage) {
    std::string file = BuildPeImage(WithVersion(true));
    PeImage full;
    ASSERT_EQ(PeImage::Parse(View(file), full), PeError::kNone);
    const integrity::PeSection& last = full.sections().back();
    // The end of the last section's raw data: the shortest length that still holds every byte the
    // section table claims.
    const size_t lastByte = last.pointerToRawData + last.sizeOfRawData;
    for (size_t size = 0; size < file.size(); ++size) {
        PeImage image;
        // first(size) takes the first size bytes of the view, so size 0 covers the empty input
        // too.
        PeError error = PeImage::Parse(View(file).first(size), image);
        EXPECT_EQ(error == PeError::kNone, size >= lastByte) << "size " << size;
    }
}

}  // namespace
