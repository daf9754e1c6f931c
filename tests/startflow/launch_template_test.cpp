#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "startflow/starter_config.h"
#include "telemetry/quillet.h"

namespace {

StarterConfig LaunchCopies() {
    StarterConfig config;
    config.gameName = "g1";
    config.mode = "real";
    config.encStr = "ENC";
    config.mid = "m01";
    config.channel = "ch1";
    config.agent = "web";
    return config;
}

}  // namespace

TEST(LaunchTemplateTest, PlaceholdersAreFilledInTheirOrder) {
    struct Case {
        const char* templateText;
        const char* filled;
        void (*adjust)(StarterConfig&);
    } cases[] = {
        {"-g={GAMENAME} -m={Mode} /{Mode}/", "-g=g1 -m=real /real/", nullptr},
        {"-enc {EncStr} -mid {MID} -ch {CHANNEL} -ag {AGENT}", "-enc ENC -mid m01 -ch ch1 -ag web",
         nullptr},
        {"no placeholders at all", "no placeholders at all", nullptr},
        {"{Key} {mode} {GAMEID} {GameName} {MID", "{Key} {mode} {GAMEID} {GameName} {MID", nullptr},
        // A value holding a later placeholder is filled in its turn; an earlier one stays.
        {"{GAMENAME}", "x-m01", [](StarterConfig& c) { c.gameName = "x-{MID}"; }},
        {"{AGENT}", "y-{MID}", [](StarterConfig& c) { c.agent = "y-{MID}"; }},
        {"a[{CHANNEL}]b", "a[]b", [](StarterConfig& c) { c.channel.clear(); }},
        // Text inserted by one replacement is not scanned again by it.
        {"{MID}{MID}", "{MID}{MID}", [](StarterConfig& c) { c.mid = "{MID}"; }},
    };
    for (const auto& c : cases) {
        StarterConfig config = LaunchCopies();
        if (c.adjust != nullptr)
            c.adjust(config);
        EXPECT_EQ(config.FillLaunchTemplate(c.templateText), c.filled) << c.templateText;
    }
}

// Values come from the launch URL: blanks, tabs or quotes in them must not add arguments.
TEST(LaunchTemplateTest, ValuesStayOneArgument) {
    struct Case {
        const char* templateText;
        const char* encStr;
        const char* filled;
        std::vector<std::string> arguments;  // after the program name
        const char* mode = "real";
    } cases[] = {
        {"-enc={EncStr} -mid={MID}", "ENC", "-enc=ENC -mid=m01", {"-enc=ENC", "-mid=m01"}},
        {"-enc={EncStr} -mid={MID}",
         "a b -x",
         "-enc=\"a b -x\" -mid=m01",
         {"-enc=a b -x", "-mid=m01"}},
        {"-enc={EncStr}", "a\tb", "-enc=\"a\tb\"", {"-enc=a\tb"}},
        {"-enc={EncStr}", "a\"b", "-enc=\"a\\\"b\"", {"-enc=a\"b"}},
        {"-enc={EncStr}", "C:\\a b\\", "-enc=\"C:\\a b\\\\\"", {"-enc=C:\\a b\\"}},
        {"-enc={EncStr}", "C:\\dir\\", "-enc=C:\\dir\\", {"-enc=C:\\dir\\"}},
        // Inside quotes of the template, blanks are safe and only quotes are escaped.
        {"-enc=\"{EncStr}\" -m", "a b", "-enc=\"a b\" -m", {"-enc=a b", "-m"}},
        {"-enc=\"{EncStr}\" -m",
         "a\" -x \"",
         "-enc=\"a\\\" -x \\\"\" -m",
         {"-enc=a\" -x \"", "-m"}},
        {"-enc=\"{EncStr}\"", "d\\", "-enc=\"d\\\\\"", {"-enc=d\\"}},
        // A value filled into another is quoted as a whole.
        {"-m={Mode}", "a b", "-m=\"real a b\"", {"-m=real a b"}, "real {EncStr}"},
    };
    for (const auto& c : cases) {
        StarterConfig config = LaunchCopies();
        config.encStr = c.encStr;
        config.mode = c.mode;
        const std::string filled = config.FillLaunchTemplate(c.templateText);
        EXPECT_EQ(filled, c.filled) << c.templateText << " with " << c.encStr;
        std::vector<std::string> expected = {"p"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(platform::SplitCommandLine("\"p\" " + filled), expected) << filled;
    }
}

TEST(LaunchTemplateTest, KeyIsTheTelemetrySequenceKey) {
    auto client = CQuillet::GetInstance();
    client->Initialize(0, "real", "g1", "m01");
    const std::string key = client->sequenceKey;
    EXPECT_EQ(LaunchCopies().FillLaunchTemplate("-key={KEY} {KEY}"), "-key=" + key + " " + key);
    if (!key.empty()) {
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    }
}
