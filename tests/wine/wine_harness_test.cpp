// The harness the Windows end-to-end tests stand on: a prefix's registry, the stand-in program
// and the way arguments and folders reach a Windows program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace testsupport {
namespace {

// A DWORD written to the 32-bit view reads back as hex text, so 42 comes back as "0x2a". The text
// value, written without view32, cannot be found through the 32-bit view.
TEST(WinePrefixTest, RegistryValuesKeepTheirViewAndText) {
    WinePrefix prefix;
    const std::string key = "HKLM\\SOFTWARE\\QuendleHarness\\스타터";
    prefix.SetValue(key, "경로", "C:\\게임 폴더");
    prefix.SetDword(key, "Count", 42, /*view32=*/true);

    EXPECT_EQ(prefix.QueryValue(key, "경로"), "C:\\게임 폴더");
    EXPECT_EQ(prefix.QueryValue(key, "경로", /*view32=*/true), std::nullopt);
    EXPECT_EQ(prefix.QueryValue(key, "Count", /*view32=*/true), "0x2a");
    // A value that was never set reads as nullopt rather than throwing.
    EXPECT_EQ(prefix.QueryValue(key, "Missing"), std::nullopt);

    prefix.DeleteKey(key);
    EXPECT_EQ(prefix.QueryValue(key, "경로"), std::nullopt);
}

// The import takes .reg text, and escapes in names and data are undone: the file text a\\b reads
// back as a\b.
TEST(WinePrefixTest, ImportedTextArrivesAsWritten) {
    WinePrefix prefix;
    prefix.ImportRegistry(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\QuendleHarness]\n"
        "\"이름\"=\"퀜들 게임\"\n"
        "\"Size\"=dword:00000100\n"
        "\"Quoted \\\"name\\\"\"=\"a\\\\b\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\QuendleHarness\\하위]\n\n"
        "[HKEY_CURRENT_USER\\Software\\QuendleHarness\\하위\\Deeper]\n\n"
        "[HKEY_CURRENT_USER\\Software\\QuendleHarness\\Other]\n");
    const std::string key = "HKCU\\Software\\QuendleHarness";
    EXPECT_EQ(prefix.QueryValue(key, "이름"), "퀜들 게임");
    EXPECT_EQ(prefix.QueryValue(key, "Size"), "0x100");
    EXPECT_EQ(prefix.QueryValue(key, "Quoted \"name\""), "a\\b");
    // SubKeys lists only direct children under their full root names, so Deeper is absent. The
    // expected order puts Other before 하위.
    EXPECT_EQ(prefix.SubKeys(key),
              (std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\QuendleHarness\\Other",
                                        "HKEY_CURRENT_USER\\Software\\QuendleHarness\\하위"}));
}

// Each prefix keeps its own registry.
TEST(WinePrefixTest, PrefixesAreSeparate) {
    WinePrefix first;
    WinePrefix second;
    first.SetValue("HKCU\\Software\\QuendleHarness", "Only", "first");
    EXPECT_EQ(second.QueryValue("HKCU\\Software\\QuendleHarness", "Only"), std::nullopt);
}

TEST(WinePrefixTest, TheStandInRecordsItsArgumentsAndFolder) {
    WinePrefix prefix;
    const std::string log = prefix.ScratchFolder() + "/game.log";
    prefix.environment["QUENDLE_FAKE_GAME_LOG"] = WinePrefix::WindowsPath(log);
    ProcessOptions options;
    options.workingDirectory = prefix.DriveC();

    // The arguments hold a blank, quotes, Hangul and an empty string, each of which must be quoted
    // for the Windows command line to carry it intact.
    const ProcessResult result =
        prefix.Run(WindowsFakeGame(), {"a b", "say \"hi\"", "한글", ""}, options);

    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto record = nlohmann::json::parse(ReadFile(log));
    const std::vector<std::string> argv = record["argv"];
    // The first entry is the program itself, so four arguments give five entries, and the empty
    // argument keeps its own place.
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"a b", "say \"hi\"", "한글", ""}));
    // The host path given as the working folder is seen by the program as C:\.
    EXPECT_EQ(record["cwd"], "C:\\");
}

TEST(WinePrefixTest, HostPathsGetTheirWindowsNames) {
    // Absolute host paths appear under Z: with backslashes, and relative paths throw.
    EXPECT_EQ(WinePrefix::WindowsPath("/tmp/a b/c.pem"), "Z:\\tmp\\a b\\c.pem");
    EXPECT_THROW(WinePrefix::WindowsPath("relative/c.pem"), std::runtime_error);
}

}  // namespace
}  // namespace testsupport
