#include <gtest/gtest.h>

#include <chrono>

#include "platform/command_line.h"
#include "platform/unicode.h"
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

// The arguments a program started with the filled text gets, after its own name.
std::vector<std::string> ArgumentsAfterName(const std::string& filled) {
    std::vector<std::string> arguments = platform::SplitCommandLine("\"p\" " + filled);
    arguments.erase(arguments.begin());
    return arguments;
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
        EXPECT_EQ(ArgumentsAfterName(filled), c.arguments) << filled;
    }
}

// A value's trailing backslashes never escape a quote that follows it, whether that quote is the
// template's or comes with the next value: the rest of the line splits as without the value.
TEST(LaunchTemplateTest, FilledValuesNeverChangeHowTheRestSplits) {
    struct Case {
        const char* templateText;
        const char* mid;
        const char* encStr;
        const char* channel;
        const char* filled;
        std::vector<std::string> arguments;  // after the program name
    } cases[] = {
        {"-mid={MID}\"-x\" -c={CHANNEL}",
         "a\\",
         "E",
         "ch",
         "-mid=a\\\\\"-x\" -c=ch",
         {"-mid=a\\-x", "-c=ch"}},
        {"-mid={MID}\"-x y\" -c={CHANNEL}",
         "a\\",
         "E",
         "p\tq",
         "-mid=a\\\\\"-x y\" -c=\"p\tq\"",
         {"-mid=a\\-x y", "-c=p\tq"}},
        {"{MID}{EncStr} -c={CHANNEL}",
         "a\\",
         "T1\tT2",
         "ch",
         "a\\\\\"T1\tT2\" -c=ch",
         {"a\\T1\tT2", "-c=ch"}},
        // Two backslashes, outside and inside the template's quotes.
        {"-mid={MID}\"-x\" -c={CHANNEL}",
         "a\\\\",
         "E",
         "ch",
         "-mid=a\\\\\\\\\"-x\" -c=ch",
         {"-mid=a\\\\-x", "-c=ch"}},
        {"-mid=\"{MID}\" -c={CHANNEL}",
         "a\\",
         "E",
         "ch",
         "-mid=\"a\\\\\" -c=ch",
         {"-mid=a\\", "-c=ch"}},
        {"-mid=\"{MID}\" -c={CHANNEL}",
         "a\\\\",
         "E",
         "ch",
         "-mid=\"a\\\\\\\\\" -c=ch",
         {"-mid=a\\\\", "-c=ch"}},
        {"\"{MID}{EncStr}\" -c", "a\\", "\"c", "ch", "\"a\\\\\\\"c\" -c", {"a\\\"c", "-c"}},
        // No quote follows: the backslashes go in as they are.
        {"-mid={MID} -c={CHANNEL}",
         "a\\\\",
         "E",
         "ch",
         "-mid=a\\\\ -c=ch",
         {"-mid=a\\\\", "-c=ch"}},
        // The template's own escaped quote stays a quote; its backslash before a quoted value
        // stays a backslash.
        {"{MID}\\\"q -c", "a\\", "E", "ch", "a\\\\\\\"q -c", {"a\\\"q", "-c"}},
        {"x\\{EncStr} -c", "m", "a b", "ch", "x\\\\\"a b\" -c", {"x\\a b", "-c"}},
    };
    for (const auto& c : cases) {
        StarterConfig config = LaunchCopies();
        config.mid = c.mid;
        config.encStr = c.encStr;
        config.channel = c.channel;
        const std::string filled = config.FillLaunchTemplate(c.templateText);
        EXPECT_EQ(filled, c.filled) << c.templateText << " with " << c.mid;
        EXPECT_EQ(ArgumentsAfterName(filled), c.arguments) << filled;
    }
}

// Values that bring in further placeholders would grow the text without end: the filling stops
// once it is longer than any command line can be.
TEST(LaunchTemplateTest, FillingStopsPastTheLongestCommandLine) {
    auto repeated = [](const std::string& text) {
        std::string out;
        for (int i = 0; i < 2000; ++i)
            out += text;
        return out;
    };
    StarterConfig config = LaunchCopies();
    config.encStr = repeated("{MID}");
    config.mid = repeated("{CHANNEL}");
    config.channel = repeated("{AGENT}");
    config.agent = repeated("{KEY}");
    for (const char* templateText : {"-e={EncStr} -m={MID}", "\"{EncStr}\" {MID}"}) {
        const std::string filled = config.FillLaunchTemplate(templateText);
        EXPECT_GT(platform::Utf16Length(filled), platform::kCommandLineLimit) << templateText;
        // Past the limit by less than one more value.
        EXPECT_LT(filled.size(), platform::kCommandLineLimit + config.mid.size() * 2)
            << templateText;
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
    // The worker ends here rather than in the static destructors at exit, where a Windows
    // process may no longer run it and the join would wait for ever.
    client->Shutdown(std::chrono::milliseconds(0));
}
