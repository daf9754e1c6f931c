// GetFileVersionString on real files: program files made by the PE builder, and the starter.
#include "integrity/version_info.h"

#include <gtest/gtest.h>

#include "integrity/elf_section.h"
#include "integrity/pe_image.h"
#include "integrity/resource_tree.h"
#include "integrity/version_resource.h"
#include "platform/mapped_file.h"
#include "support/pe_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using integrity::VersionStringTable;
using integrity::VersionTranslation;

namespace {

// The language IDs checked by the translation choice, each paired with the same code page.
constexpr VersionTranslation kEnglish{0x0409, 0x04b0};
constexpr VersionTranslation kKorean{0x0412, 0x04b0};
constexpr VersionTranslation kNeutral{0x0000, 0x04b0};

// Every table carries the same three strings except ProductVersion, so the returned version text
// shows which table was chosen.
VersionStringTable Table(VersionTranslation translation, const std::string& productVersion) {
    return VersionStringTable{translation,
                              {{"CompanyName", "Brisvale Games Corp."},
                               {"OriginalFilename", "Game.exe"},
                               {"ProductVersion", productVersion}}};
}

// Each read builds a program file, writes it as Game.exe in the case's temp folder, and reads one
// string with LC_ALL set to the locale under test.
class VersionFile : public testing::Test {
protected:
    // Writes a program file with `version` and reads `name` as a user of `locale` would.
    std::string Read(const integrity::VersionResourceDescription& version, const char* locale,
                     const std::string& name, bool pe32 = false) {
        testsupport::PeBuildOptions options;
        options.pe32 = pe32;
        options.version = version;
        // The name is always Game.exe, so each read replaces the file of the previous one.
        return ReadFile(testsupport::BuildPeImage(options), locale, name);
    }
    std::string ReadFile(const std::string& bytes, const char* locale, const std::string& name) {
        testsupport::WriteFile(dir_ / "Game.exe", bytes);
        testsupport::ScopedEnv env;
        // The environment change is made through env, which lives only for this call.
        env.Set("LC_ALL", locale);
        return GetFileVersionString(dir_ / "Game.exe", name);
    }

    testsupport::TempDir dir_;
};

struct TranslationCase {
    const char* name;
    std::vector<VersionStringTable> tables;
    const char* locale;
    const char* expected;
};

// gtest calls this to print a parameter, so failures show the case name rather than its tables.
void PrintTo(const TranslationCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionTranslationChoice : public VersionFile,
                                 public testing::WithParamInterface<TranslationCase> {};

// Each case is read from both a PE32+ and a PE32 build, and the expected text must not depend on
// the format.
TEST_P(VersionTranslationChoice, PicksTheUsersBestTable) {
#ifdef _WIN32
    // There the user's language is the system's, set when the process starts, and the tests'
    // Wine prefix has an English user: LC_ALL changes nothing.
    if (std::string_view(GetParam().locale).starts_with("ko"))
        GTEST_SKIP() << "the user's language is not the test's to choose on Windows";
#endif
    // The version resource holds one string table per entry of tables, in the order listed.
    auto version = testsupport::MakeVersionResource(GetParam().tables);
    for (bool pe32 : {false, true})
        EXPECT_EQ(Read(version, GetParam().locale, "ProductVersion", pe32), GetParam().expected)
            << (pe32 ? "PE32" : "PE32+");
}

// A Korean user gets Korean even after English, an English user gets English even after Korean,
// and a German user with no German table gets English. A neutral-language table serves every
// locale, C included.
INSTANTIATE_TEST_SUITE_P(
    Rules, VersionTranslationChoice,
    testing::Values(
        TranslationCase{"KoreanUserGetsKorean",
                        {Table(kEnglish, "1.0 en"), Table(kKorean, "1.0 ko")},
                        "ko_KR.UTF-8",
                        "1.0 ko"},
        TranslationCase{"KoreanFirstEnglishUserGetsEnglish",
                        {Table(kKorean, "1.0 ko"), Table(kEnglish, "1.0 en")},
                        "en_US.UTF-8",
                        "1.0 en"},
        TranslationCase{"GermanUserGetsAnyEnglish",
                        {Table(kKorean, "1.0 ko"), Table(kEnglish, "1.0 en")},
                        "de_DE.UTF-8",
                        "1.0 en"},
        TranslationCase{"NeutralForKorean", {Table(kNeutral, "1.0 n")}, "ko_KR.UTF-8", "1.0 n"},
        TranslationCase{"NeutralForGerman", {Table(kNeutral, "1.0 n")}, "de_DE", "1.0 n"},
        TranslationCase{"NeutralForC", {Table(kNeutral, "1.0 n")}, "C", "1.0 n"},
        TranslationCase{"NonAsciiText",
                        {Table(kKorean, "\xea\xb2\x8c\xec\x9e\x84 1.0")},
                        "ko_KR.UTF-8",
                        "\xea\xb2\x8c\xec\x9e\x84 1.0"}),
    [](const testing::TestParamInfo<TranslationCase>& info) { return info.param.name; });

// The name must be one of twelve accepted spellings: "productversion" and "Version" give nothing.
// The table lookup itself ignores case, so "OriginalFileName" finds "OriginalFilename". "Comments"
// is accepted but absent from the table.
TEST_F(VersionFile, AsksOnlyForTheTwelveNamesAndLooksThemUpWithoutCase) {
    auto version = testsupport::MakeVersionResource({Table(kEnglish, "2.0.0.1")});
    EXPECT_EQ(Read(version, "en_US", "productversion"), "");
    EXPECT_EQ(Read(version, "en_US", "Version"), "");
    EXPECT_EQ(Read(version, "en_US", ""), "");
    EXPECT_EQ(Read(version, "en_US", "CompanyName"), "Brisvale Games Corp.");
    // The listed name differs in case from the usual key "OriginalFilename".
    EXPECT_EQ(Read(version, "en_US", "OriginalFileName"), "Game.exe");
    EXPECT_EQ(Read(version, "en_US", "Comments"), "");  // not in the table
}

TEST_F(VersionFile, IsEmptyWithoutAVersionOrATranslationTable) {
    // A program with no version resource at all.
    EXPECT_EQ(ReadFile(testsupport::BuildPeImage({}), "en_US", "ProductVersion"), "");

    // The false argument builds the resource without its translation table.
    auto noTable = testsupport::MakeVersionResource({Table(kEnglish, "1.0")}, false);
    EXPECT_EQ(Read(noTable, "en_US", "ProductVersion"), "");

    // The chosen translation has no string table of its own.
    auto unmatched = testsupport::MakeVersionResource({Table(kEnglish, "1.0")});
    // The only listed translation is Korean while the sole string table is English; the English
    // table is not used as a fallback.
    unmatched.translations = {kKorean};
    EXPECT_EQ(Read(unmatched, "ko_KR", "ProductVersion"), "");

    auto emptyTable = testsupport::MakeVersionResource({Table(kEnglish, "1.0")});
    // An empty translation list yields nothing, like a missing one.
    emptyTable.translations->clear();
    EXPECT_EQ(Read(emptyTable, "en_US", "ProductVersion"), "");
}

// A missing file, a directory, an empty file, and files holding only the PE or ELF magic all read
// as empty.
TEST_F(VersionFile, IsEmptyForFilesThatAreNoProgram) {
    EXPECT_EQ(GetFileVersionString(dir_ / "missing.exe", "ProductVersion"), "");
    EXPECT_EQ(GetFileVersionString(dir_.path(), "ProductVersion"), "");
    EXPECT_EQ(ReadFile("", "en_US", "ProductVersion"), "");
    EXPECT_EQ(ReadFile("MZ", "en_US", "ProductVersion"), "");
    EXPECT_EQ(ReadFile("\x7f"
                       "ELF",
                       "en_US", "ProductVersion"),
              "");
}

struct StarterValue {
    const char* name;
    const char* expected;
};

// Reads the built starter under a Korean locale; the numeric values must match its one English
// translation, and Comments is absent.
TEST(StarterVersion, ComesFromItsOwnVersionSection) {
    testsupport::ScopedEnv env;
    env.Set("LC_ALL", "ko_KR.UTF-8");
    for (StarterValue v :
         {StarterValue{"ProductVersion", "1.1.11.0"}, StarterValue{"FileVersion", "1.1.11.0"},
          StarterValue{"ProductName", "QuendleGameStarter"},
          StarterValue{"FileDescription", "QuendleGameStarter"},
          StarterValue{"InternalName", "QuendleGameStarter.exe"},
          StarterValue{"OriginalFileName", "QuendleGameStarter.exe"}, StarterValue{"Comments", ""}})
        EXPECT_EQ(GetFileVersionString(QUENDLE_STARTER_BINARY, v.name), v.expected) << v.name;
    // Only presence is checked for these two values.
    EXPECT_NE(GetFileVersionString(QUENDLE_STARTER_BINARY, "CompanyName"), "");
    EXPECT_NE(GetFileVersionString(QUENDLE_STARTER_BINARY, "LegalCopyright"), "");
}

// The starter's version block: its version resource on Windows, its version section elsewhere.
std::optional<integrity::Bytes> StarterVersionBlock(integrity::Bytes file) {
    // A file that parses as PE is read through its version resource; any parse error falls through
    // to the ELF version section.
    integrity::PeImage image;
    if (integrity::PeImage::Parse(file, image) == integrity::PeError::kNone)
        return integrity::FindVersionResource(image, 0x0409);
    return integrity::FindElfSection(file, integrity::kVersionSectionName);
}

TEST(StarterVersion, CarriesTheNumericVersionAndOneTranslation) {
    platform::MappedFile file;
    // Open returns 0 on success.
    ASSERT_EQ(file.Open(QUENDLE_STARTER_BINARY), 0u);
    auto block = StarterVersionBlock(file.bytes());
    ASSERT_TRUE(block);
    // The root path "\\" selects the fixed-size version record.
    auto fixed = integrity::QueryVersionValue(*block, "\\");
    ASSERT_TRUE(fixed);
    // The fixed record is thirteen 32-bit words, 52 bytes, starting with the 0xFEEF04BD signature.
    ASSERT_EQ(fixed->size(), 52u);
    const uint8_t* p = fixed->data();
    EXPECT_EQ(integrity::Le32(p), 0xFEEF04BDu);
    for (int field : {8, 16})  // file version, then product version: 1.1 and 11.0
        EXPECT_EQ(std::make_pair(integrity::Le32(p + field), integrity::Le32(p + field + 4)),
                  std::make_pair(0x00010001u, 0x000B0000u));
    auto translations = integrity::ReadTranslations(*block);
    ASSERT_TRUE(translations);
    ASSERT_EQ(translations->size(), 1u);
    EXPECT_EQ(translations->front().language, 0x0409);
    EXPECT_EQ(translations->front().codePage, 0x04b0);
}

}  // namespace
