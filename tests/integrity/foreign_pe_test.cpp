// GetFileVersionString on program files that nobody here made, checked against exiftool
// (libimage-exiftool-perl), a reader written independently of ours. A writer and a reader from
// the same hands can share a mistake; these files and this tool cannot.
//   - /usr/share/win32/win32-loader.exe (win32-loader): a PE32 program with a version resource.
//   - NSIS's plugins (nsis-common): PE32 and PE32+ libraries without one.
//   - Installers that makensis (nsis) writes here with English and Korean version information;
//     makensis writes one version resource per language.
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>

#include "integrity/pe_image.h"
#include "integrity/version_info.h"
#include "integrity/version_resource.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/pe_builder.h"
#include "support/process_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using Values = std::map<std::string, std::string>;

// Looks the tool up on PATH. A missing tool is recorded as a non-fatal failure and the empty path
// is still returned, so the test goes on and its later expectations fail as well, rather than the
// run stopping here.
std::string Tool(const std::string& name) {
    std::string path = platform::FindOnPath(name);
    EXPECT_NE(path, "") << name << " is missing; scripts/bootstrap installs it";
    return path;
}

// exiftool's reading of each file: tag name -> value.
std::map<std::string, Values> Exiftool(const std::vector<std::string>& paths) {
    // Asks exiftool for the EXE group only, one "-Tag=Value" line per tag. With several paths,
    // exiftool puts a "======== path" line before each file's tags, and that line tells the loop
    // below whose tags it is reading.
    std::vector<std::string> arguments = {"-args", "-EXE:all"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    testsupport::ProcessResult result = testsupport::RunProcess(Tool("exiftool"), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, Values> files;
    // A single file gets no "========" heading, so its tags are filed under its path from the
    // start. With several files, nothing is filed until the first heading.
    std::string current = paths.size() == 1 ? paths.front() : "";
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The 9 characters dropped are "======== " itself. A tag line is split at its first '=',
        // so "-Comments=a=b" becomes Comments -> "a=b". Lines without a leading '-' or without any
        // '=' are skipped.
        if (line.rfind("======== ", 0) == 0)
            current = line.substr(9);
        else if (line.rfind("-", 0) == 0 && line.find('=') != std::string::npos)
            files[current][line.substr(1, line.find('=') - 1)] = line.substr(line.find('=') + 1);
    }
    return files;
}

// Ours for every name, read as a user of `locale`; names without a value are left out.
Values Ours(const std::string& path, const char* locale) {
    // LC_ALL is set before any lookup because the locale decides which language's strings
    // GetFileVersionString returns. The makensis test below shows this: the same file gives
    // English under "C" and Korean under "ko_KR.UTF-8".
    testsupport::ScopedEnv env;
    env.Set("LC_ALL", locale);
    Values values;
    // Empty results are left out so that the map compares equal with exiftool's, which lists no
    // tag for a string the file lacks.
    for (std::string_view name : integrity::kVersionValueNames)
        if (std::string value = GetFileVersionString(path, std::string(name)); !value.empty())
            values[std::string(name)] = value;
    return values;
}

// Keeps only exiftool's tags whose names are also in kVersionValueNames, dropping PEType,
// FileVersionNumber, LanguageCode and the like, so the result compares directly with Ours.
Values VersionStringsOnly(const Values& tool) {
    Values strings;
    for (std::string_view name : integrity::kVersionValueNames)
        if (auto it = tool.find(std::string(name)); it != tool.end())
            strings[std::string(name)] = it->second;
    return strings;
}

// Takes its argument by value and returns the trimmed copy; the caller's map is untouched.
Values WithoutTrailingBlanks(Values values) {
    for (auto& [name, value] : values)
        value = platform::TrimRight(value);
    return values;
}

// Returns 0 for a file that cannot be opened or parsed. That value is neither kPe32Magic nor
// kPe32PlusMagic, so callers can tell "not a PE image" from either layout.
uint16_t PeMagic(const std::string& path) {
    platform::MappedFile file;
    integrity::PeImage image;
    if (file.Open(path) != 0 ||
        integrity::PeImage::Parse(file.bytes(), image) != integrity::PeError::kNone)
        return 0;
    return image.magic();
}

TEST(ForeignProgramFiles, DebianInstallerLoaderReadsAsExiftoolReadsIt) {
    const std::string path = "/usr/share/win32/win32-loader.exe";
    ASSERT_TRUE(testsupport::FileExists(path)) << "install win32-loader";
    EXPECT_EQ(PeMagic(path), integrity::kPe32Magic);
    Values tool = VersionStringsOnly(Exiftool({path})[path]);
    // ProductVersion must be present, or the comparisons below would pass on two empty maps.
    ASSERT_TRUE(tool.count("ProductVersion"));
    // The file's version texts end in a blank, which exiftool does not print.
    EXPECT_EQ(WithoutTrailingBlanks(Ours(path, "C")), tool);
    EXPECT_EQ(WithoutTrailingBlanks(Ours(path, "ko_KR.UTF-8")), tool);  // its only language
}

TEST(ForeignProgramFiles, NsisPluginsHaveNoVersion) {
    std::vector<std::string> paths;
    for (const char* folder :
         {"/usr/share/nsis/Plugins/amd64-unicode", "/usr/share/nsis/Plugins/x86-unicode"}) {
        DIR* dir = opendir(folder);
        ASSERT_NE(dir, nullptr) << folder << ": install nsis";
        // Every entry ending in ".dll" with at least one character before the suffix is collected;
        // "." and ".." and other files are skipped.
        while (dirent* entry = readdir(dir))
            if (std::string name = entry->d_name; name.size() > 4 && name.ends_with(".dll"))
                paths.push_back(std::string(folder) + "/" + name);
        closedir(dir);
    }
    // At least ten libraries must be found, so an emptied or missing plugin folder cannot let the
    // loop below pass without checking anything.
    ASSERT_GE(paths.size(), 10u);
    // One exiftool run covers every path, so its output carries the "========" headings that
    // Exiftool files the tags under.
    std::map<std::string, Values> tool = Exiftool(paths);
    for (const std::string& path : paths) {
        EXPECT_NE(PeMagic(path), 0) << path;
        // exiftool's PEType must agree with the magic our parser read: kPe32PlusMagic as "PE32+",
        // anything else as "PE32".
        EXPECT_EQ(tool[path]["PEType"],
                  PeMagic(path) == integrity::kPe32PlusMagic ? "PE32+" : "PE32")
            << path;
        // Both readers must find no version strings at all in these libraries.
        EXPECT_EQ(VersionStringsOnly(tool[path]), Values{}) << path;
        EXPECT_EQ(Ours(path, "C"), Values{}) << path;
    }
}

// This is the reverse of the tests above: exiftool reads images from our test builder. A mistake
// shared by the builder and our reader would show here, for both layouts.
TEST(ForeignReader, ExiftoolReadsTheBuildersVersionResource) {
    const std::vector<std::pair<std::string, std::string>> strings = {
        {"CompanyName", "Brisvale Games Corp."},
        {"FileDescription", "\xea\xb2\x8c\xec\x9e\x84"},
        {"OriginalFilename", "Game.exe"},
        {"ProductVersion", "2.5.0.1"}};
    // exiftool names the usual key "OriginalFilename" OriginalFileName.
    const Values expected = {{"CompanyName", "Brisvale Games Corp."},
                             {"FileDescription", "\xea\xb2\x8c\xec\x9e\x84"},
                             {"OriginalFileName", "Game.exe"},
                             {"ProductVersion", "2.5.0.1"}};
    testsupport::TempDir dir;
    for (bool pe32 : {false, true}) {
        testsupport::PeBuildOptions options;
        options.pe32 = pe32;
        options.version = testsupport::MakeVersionResource({{{0x0409, 0x04b0}, strings}});
        // Each pass overwrites the same file, so exiftool always reads the layout built in that
        // pass.
        const std::string path = dir / "Game.exe";
        testsupport::WriteFile(path, testsupport::BuildPeImage(options));
        Values tool = Exiftool({path})[path];
        EXPECT_EQ(tool["PEType"], pe32 ? "PE32" : "PE32+");
        EXPECT_EQ(tool["FileVersionNumber"], "1.2.3.4");
        EXPECT_EQ(tool["LanguageCode"], "English (U.S.)");
        EXPECT_EQ(VersionStringsOnly(tool), expected);
        // Ours must give the same map as exiftool under exiftool's keys, so kVersionValueNames
        // holds the name spelled "OriginalFileName".
        EXPECT_EQ(Ours(path, "C"), expected);
    }
}

// An installer with English and Korean version information, written by makensis.
std::string MakeInstaller(const testsupport::TempDir& dir, const std::string& target) {
    // Script and output are named after the target, so the two targets written into the same
    // folder do not overwrite each other. English is loaded before Korean, and the caller relies
    // on that order.
    const std::string script = dir / (target + ".nsi");
    const std::string output = dir / (target + ".exe");
    testsupport::WriteFile(
        script,
        "Unicode true\n"
        "Target " +
            target +
            "\n"
            "OutFile \"" +
            output +
            "\"\n"
            "LoadLanguageFile \"${NSISDIR}\\Contrib\\Language files\\English.nlf\"\n"
            "LoadLanguageFile \"${NSISDIR}\\Contrib\\Language files\\Korean.nlf\"\n"
            "VIProductVersion 2.0.1.7\n"
            "VIAddVersionKey /LANG=${LANG_ENGLISH} ProductVersion \"2.0.1.7 en\"\n"
            "VIAddVersionKey /LANG=${LANG_ENGLISH} CompanyName \"Brisvale Games Corp.\"\n"
            "VIAddVersionKey /LANG=${LANG_ENGLISH} OriginalFilename Setup.exe\n"
            "VIAddVersionKey /LANG=${LANG_KOREAN} ProductVersion \"2.0.1.7 ko\"\n"
            "VIAddVersionKey /LANG=${LANG_KOREAN} CompanyName "
            "\"\xeb\xb8\x8c\xeb\xa6\xac\xec\x8a\xa4\xeb\xb2\xa0\xec\x9d\xbc\"\n"
            "VIAddVersionKey /LANG=${LANG_KOREAN} OriginalFilename Setup.exe\n"
            "Section\nSectionEnd\n");
    // -V1 cuts makensis's output down to errors. A failed build is recorded with both outputs and
    // the path is returned anyway; PeMagic then gives 0, and the caller's ASSERT stops that
    // target.
    testsupport::ProcessResult made = testsupport::RunProcess(Tool("makensis"), {"-V1", script});
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    return output;
}

TEST(ForeignProgramFiles, MakensisInstallersFollowTheTranslationRules) {
    testsupport::TempDir dir;
    // The Korean strings our reader should give for a Korean locale, keyed with the spelling
    // OriginalFileName that kVersionValueNames uses.
    const Values korean = {
        {"CompanyName", "\xeb\xb8\x8c\xeb\xa6\xac\xec\x8a\xa4\xeb\xb2\xa0\xec\x9d\xbc"},
        {"OriginalFileName", "Setup.exe"},
        {"ProductVersion", "2.0.1.7 ko"}};
    // Each target is paired with the optional-header magic its installer must carry.
    for (auto [target, magic] : {std::pair{"amd64-unicode", integrity::kPe32PlusMagic},
                                 std::pair{"x86-unicode", integrity::kPe32Magic}}) {
        const std::string path = MakeInstaller(dir, target);
        ASSERT_EQ(PeMagic(path), magic) << target;
        // exiftool reads the first language: the English one.
        Values english = VersionStringsOnly(Exiftool({path})[path]);
        ASSERT_EQ(english["ProductVersion"], "2.0.1.7 en") << target;
        EXPECT_EQ(Ours(path, "C"), english) << target;
        // The installer has no German version information, so this locale must fall back to the
        // same English strings as "C".
        EXPECT_EQ(Ours(path, "de_DE.UTF-8"), english) << target;
        // The Korean locale picks the Korean resource, which exiftool never prints, so the
        // expected map is written out here.
        EXPECT_EQ(Ours(path, "ko_KR.UTF-8"), korean) << target;
    }
}

}  // namespace
