/*
 * Tests the self-update rules. Version texts are normalised and compared field by field, with
 * hostile texts that must still return. RepairUninstallIcon must rewrite the uninstall entry's
 * DisplayIcon in the HKLM.json registry store only when a differing string value can be read and
 * the file can be written. Each repair case installs a deployment whose registry folder is a fresh
 * temp dir and resets the deployment at the end.
 */
#include "integrity/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/deployment.h"
#include "support/temp_dir.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The cases show the comparison rules: commas, spaces and surrounding whitespace are accepted;
// fields compare as numbers ("09" equals "9"); values clamp to the 32-bit range; only leading
// digits count. An empty current version loses to any candidate, and an empty or non-numeric
// candidate never wins.
TEST(SelfUpdateVersionTest, ComparesNormalisedVersionsFieldByField) {
    struct Case {
        std::string candidate;
        std::string current;
        bool newer;
    } cases[] = {
        {"1.0.0.10", "1, 0, 0, 9", true},
        {"1.0.0.9", "1, 0, 0, 9", false},
        {"1.0.0.09", "1.0.0.9", false},
        {"1.0.0.8", "1.0.0.9", false},
        {"2.0", "1.0.0.9", true},         // the current text has the three dots
        {"2.0", "1.0", false},            // neither has
        {"1.0.0.9.5", "1.0.0.9", false},  // the fifth field is not compared
        {"1.0.0.10.0", "1.0.0.9", true},
        {"1,1,12,0", "1.1.11.0", true},
        {" 1 . 1 . 12 . 0 ", "1.1.11.0", true},
        {"\t1.1.12.0\r\n", "1.1.11.0", true},
        {"1.1..12.0", "1.1.11.0", true},  // one text with three dots is enough
        {"1.1..12", "1.1.11.0", true},    // three dots, the empty field skipped
        {"+2.0.0.0", "1.0.0.0", true},
        {"-1.0.0.0", "0.0.0.0", false},
        {"0.0.0.1", "-5.0.0.0", true},
        {"99999999999.0.0.0", "2147483647.0.0.0", false},  // clamped to the same number
        {"99999999999.0.0.0", "2147483646.9.9.9", true},
        {"-99999999999.0.0.0", "-2147483648.0.0.0", false},
        {"1x.2y.3z.4", "1.2.3.3", true},  // the leading digits count
        {"a.b.c.d", "0.0.0.0", false},
        {"1.1.12.0", "", true},  // a program without a version takes any update
        {"", "1.1.11.0", false},
        {"<html><body>.</body></html>", "1.1.11.0", false},
        {std::string("1.1.12\0.0", 9), "1.1.11.0", true},
        {"1.1.11.0", "1.1.11.0", false},
        {"1.1.10.0", "1.1.11.0", false},
    };
    // Both sides are normalised first, since IsNewerVersion is given normalised texts, as the
    // comma and space cases need.
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerVersion(NormaliseVersion(c.candidate), NormaliseVersion(c.current)),
                  c.newer)
            << "\"" << c.candidate << "\" against \"" << c.current << "\"";
    }
}

// Counts dots in the text as given: exactly three, commas not counted, so "1,2,3,4" fails.
TEST(SelfUpdateVersionTest, ThreeDotsExactly) {
    struct Case {
        const char* text;
        bool three;
    } cases[] = {{"1.2.3.4", true},    {"...", true}, {"1.2.3", false},
                 {"1.2.3.4.5", false}, {"", false},   {"1,2,3,4", false}};
    for (const auto& c : cases)
        EXPECT_EQ(HasThreeDots(c.text), c.three) << c.text;
}

// Each text is 4 << 20 = 4,194,304 characters, or all 256 byte values twice; the calls in the loop
// carry no expectation and only have to return.
TEST(SelfUpdateVersionTest, HostileVersionTextsEndInAnAnswer) {
    std::string binary;
    // Every byte value from 0 to 255 once, so the text holds NULs and non-ASCII bytes.
    for (int i = 0; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    const std::string texts[] = {
        std::string(4 << 20, '9'),
        "1." + std::string(4 << 20, '.') + "2",
        "1.2.3." + std::string(4 << 20, '7'),
        binary + binary,
    };
    for (const auto& text : texts) {
        IsNewerVersion(NormaliseVersion(text), "1.1.11.0");
        IsNewerVersion("1.1.11.0", NormaliseVersion(text));
    }
    // A fourth field of four million 7s clamps high and so still beats 4.
    EXPECT_TRUE(IsNewerVersion(NormaliseVersion("1.2.3." + std::string(4 << 20, '7')), "1.2.3.4"));
}

namespace {

// The uninstall key whose DisplayIcon the repair looks at; the store JSON is keyed by this path.
constexpr const char* kKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendle게임 스타터_is1";
// The Linux starter keeps the store's entry at this fixed path.
constexpr const char* kFixed =
    "C:\\Users\\Default\\AppData\\Roaming\\QuendleGames\\QuendleGameStarter.exe";

// Builds a store holding one key, doubling each backslash so the JSON text reads back as the key.
// Example: key A\B is written as "A\\B". The values are inserted verbatim, so callers pass them
// already JSON-escaped.
std::string Store(const std::string& key, const std::string& values) {
    std::string escaped;
    for (char c : key) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "{\"" + escaped + "\": {" + values + "}}";
}

}  // namespace

TEST(RepairUninstallIconTest, OnlyAnotherReadableValueInAWritableStoreIsReplaced) {
    // kFixed as it appears inside the store's JSON text after a repair, each backslash doubled.
    const std::string fixedJson =
        "\"C:\\\\Users\\\\Default\\\\AppData\\\\Roaming\\\\QuendleGames\\\\"
        "QuendleGameStarter.exe\"";
    // From the rows: a value equal to the fixed path in another case, a non-string value, one of
    // 2600 characters, a missing key or value, or a read-only file all leave the store unchanged.
    // Key and value names match without case, and a NUL inside the value does not hide the
    // differing text before it.
    struct Case {
        const char* name;
        std::string store;  // "" for no HKLM file
        bool readOnly;
        bool replaced;
    } cases[] = {
        {"no store", "", false, false},
        {"key missing", Store("SOFTWARE\\Other", "\"DisplayIcon\": \"x\""), false, false},
        {"value missing", Store(kKey, "\"DisplayName\": \"Starter\""), false, false},
        {"same path in other case",
         Store(kKey,
               "\"DisplayIcon\": \"c:\\\\users\\\\default\\\\appdata\\\\roaming\\\\"
               "quendlegames\\\\QUENDLEGAMESTARTER.EXE\""),
         false, false},
        {"value not a string", Store(kKey, "\"DisplayIcon\": 5"), false, false},
        {"other value", Store(kKey, "\"DisplayIcon\": \"/usr/share/icons/q.png\", \"x\": \"y\""),
         false, true},
        {"key and value in other case",
         Store("software\\microsoft\\windows\\currentversion\\uninstall\\quendle게임 스타터_IS1",
               "\"displayicon\": \"D:\\\\q.exe\""),
         false, true},
        {"fixed path after a NUL", Store(kKey, "\"DisplayIcon\": \"x\\u0000" + fixedJson.substr(1)),
         false, true},
        {"too long to read", Store(kKey, "\"DisplayIcon\": \"" + std::string(2600, 'a') + "\""),
         false, false},
        {"read-only store", Store(kKey, "\"DisplayIcon\": \"/usr/share/icons/q.png\""), true,
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        platform::Deployment deployment;
        deployment.registryDir = dir.path();
        // Points the registry at this case's temp dir, so RepairUninstallIcon works on
        // dir/HKLM.json.
        platform::InstallDeployment(deployment);
        const std::string file = dir / "HKLM.json";
        if (!c.store.empty())
            WriteFile(file, c.store);
        if (c.readOnly)
            chmod(file.c_str(), 0444);

        RepairUninstallIcon();

        // With no store, the repair must not create one.
        if (c.store.empty()) {
            EXPECT_FALSE(FileExists(file)) << c.name;
        } else if (!c.replaced) {
            // Unrepaired stores must stay identical byte for byte.
            EXPECT_EQ(ReadFile(file), c.store) << c.name;
        } else {
            const std::string after = ReadFile(file);
            EXPECT_NE(after.find(fixedJson), std::string::npos) << c.name << ": " << after;
            // The old value "x" must be gone, not kept beside the new one.
            EXPECT_EQ(after.find("DisplayIcon\": \"x"), std::string::npos) << c.name;
            // The unrelated "x": "y" value must survive the rewrite.
            if (c.store.find("\"x\": \"y\"") != std::string::npos) {
                EXPECT_NE(after.find("\"y\""), std::string::npos) << c.name;
            }
        }
    }
    // Restores the default deployment so later tests do not read a registry folder that no longer
    // exists.
    platform::InstallDeployment({});
}
