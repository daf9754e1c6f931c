/*
 * Tests the loading of the starter's configuration against a fixture server that plays the
 * configuration CDN. Loading first fetches the common document, whose "service_games" must name
 * the game, then the game's own document, which holds one environment block per mode. The server
 * and the deployment that routes the CDN host to it are set up once for the suite, and each case
 * publishes fresh documents through Load. The cases check the return value (1 on success, 0 on
 * failure), the exact error texts, how lists and wrong types are read, and the order in which
 * FirstMissingValue tests the required values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/deployment.h"
#include "startflow/starter_config.h"
#include "support/fixture_server.h"

using nlohmann::json;
using testsupport::FixtureServer;

namespace {

// One configuration CDN for the whole suite; each case publishes its own documents.
class ConfigurationTest : public ::testing::Test {
protected:
    // Installing the deployment for the whole process is what lets LoadConfiguration, which is
    // only given a host name, reach this server.
    static void SetUpTestSuite() {
        server_ = new FixtureServer();
        platform::Deployment base;
        base.cdnHost = "cdn.quendle.test";
        platform::InstallDeployment(server_->Routed(base));
    }
    // The empty deployment goes in before the server is deleted, so nothing can still be routed to
    // a freed server.
    static void TearDownTestSuite() {
        platform::InstallDeployment({});
        delete server_;
        server_ = nullptr;
    }

    // Holds all nine required string values and nothing else; cases add, erase or retype one key
    // to isolate a single rule.
    static json CompleteBlock() {
        return {{"LauncherName", "L.exe"},
                {"SetupName", "S.exe"},
                {"Domain", "dl.quendle.test"},
                {"SetupURL", "/s/"},
                {"LauncherURL", "/l/"},
                {"RegistryRoot", "HKLM"},
                {"RegistryPath", "Software\\Q"},
                {"InstallParams", "-i"},
                {"ExecParams", "-e"}};
    }

    // Publishes both documents (a null text leaves the file away) and loads them for mygame.
    static int Load(const std::string& common, const std::string& game, StarterConfig& config,
                    std::string& errorText, const std::string& mode = "real") {
        // Clears overrides such as SetResponse. The files are removed because PutFile only writes:
        // without this, an earlier case's game document would still be served to a case that
        // expects a 404.
        server_->ClearBehaviours();
        std::remove((server_->root() + "/live/config/gamestarter.json").c_str());
        std::remove((server_->root() + "/live/config/mygame.gamestarter.json").c_str());
        server_->PutFile("live/config/gamestarter.json", common);
        if (!game.empty())
            server_->PutFile("live/config/mygame.gamestarter.json", game);
        // Without a scheme this base still yields request paths such as
        // /live/config/mygame.gamestarter.json, as the first test checks.
        config.cdnBase = "cdn.quendle.test/live/";
        config.gameName = "mygame";
        config.mode = mode;
        return config.LoadConfiguration(errorText);
    }

    // Nests the block under the game's name and the mode "real", which is Load's default mode.
    static std::string GameDocument(const json& block) {
        return json{{"mygame", {{"real", block}}}}.dump();
    }

    static FixtureServer* server_;
};

FixtureServer* ConfigurationTest::server_ = nullptr;

// "MyGame" differs in case from the game name and is still accepted, and so is "MYGAME" further
// down, so the membership test ignores case. The game document's key is matched exactly, though:
// {"MyGame": {}} fails with ErrorCode 1.
constexpr const char* kListed = R"({"service_games": ["other", "MyGame"]})";

}  // namespace

// The game name comes from the launch URL: in the document's path it stays one segment.
TEST_F(ConfigurationTest, GameNameStaysOneSegmentOfTheDocumentPath) {
    StarterConfig config;
    std::string error;
    server_->ClearRequests();
    // Load publishes a common document that lists the odd name. The name is then swapped in so the
    // second load requests that name's document. The expected path shows '?', '/', '#' and '%'
    // encoded, for example "%41" becomes "%2541", so the name cannot leave the config folder. The
    // result is 0 because no such document exists.
    Load(R"({"service_games": ["x?y/../z#1%41"]})", "", config, error);
    config.gameName = "x?y/../z#1%41";
    EXPECT_EQ(config.LoadConfiguration(error), 0);
    const auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/live/config/x%3Fy%2F..%2Fz%231%2541.gamestarter.json");
}

TEST_F(ConfigurationTest, ReadsEveryKeyOfTheEnvironmentBlock) {
    json block = CompleteBlock();
    // The null entry is dropped, so two names remain. The single CodeSignName string becomes a
    // one-element list.
    block["CheckFiles"] = {"a.dll", nullptr, "b.dat"};
    block["CheckCodeSignOption"] = false;
    block["CodeSignName"] = "Brisvale Games Corp.";
    StarterConfig config;
    std::string error;
    ASSERT_EQ(Load(kListed, GameDocument(block), config, error), 1) << error;
    EXPECT_EQ(config.checkFiles, (std::vector<std::string>{"a.dll", "b.dat"}));
    EXPECT_EQ(config.launcherName, "L.exe");
    EXPECT_EQ(config.setupName, "S.exe");
    EXPECT_EQ(config.domain, "dl.quendle.test");
    EXPECT_EQ(config.setupUrl, "/s/");
    EXPECT_EQ(config.launcherUrl, "/l/");
    EXPECT_EQ(config.registryRoot, "HKLM");
    EXPECT_EQ(config.registryPath, "Software\\Q");
    EXPECT_FALSE(config.checkCodeSign);
    EXPECT_EQ(config.codeSignNames, (std::vector<std::string>{"Brisvale Games Corp."}));
    EXPECT_EQ(config.installParams, "-i");
    EXPECT_EQ(config.execParams, "-e");
    // 0 means that every required value is present.
    EXPECT_EQ(config.FirstMissingValue(), 0);
}

// The cases cover null entries skipped among the service games, a single string in place of a
// list, and an object whose values are read in key order. nlohmann::json keeps keys sorted, so
// {"2":"b","1":"a"} yields a, b. A null CheckFiles gives an empty list. No case sets
// CheckCodeSignOption, so the default stays true.
TEST_F(ConfigurationTest, ListsTakeArraysSingleStringsAndObjectValuesInKeyOrder) {
    struct Case {
        const char* common;
        json checkFiles;
        std::vector<std::string> expected;
    } cases[] = {
        {R"({"service_games": [null, "mygame"]})", json::array({"x"}), {"x"}},
        {R"({"service_games": "MYGAME"})", "a.dll", {"a.dll"}},
        {R"({"service_games": {"b": "mygame", "a": null}})",
         json{{"2", "b"}, {"1", "a"}},
         {"a", "b"}},
        {kListed, nullptr, {}},
    };
    for (const auto& c : cases) {
        json block = CompleteBlock();
        block["CheckFiles"] = c.checkFiles;
        StarterConfig config;
        std::string error;
        ASSERT_EQ(Load(c.common, GameDocument(block), config, error), 1) << c.common << error;
        EXPECT_EQ(config.checkFiles, c.expected) << c.common;
        EXPECT_TRUE(config.checkCodeSign);
    }
}

// The codes show that 0 means the text is not JSON, 1 means a key is missing or null, 2 means the
// game is not listed, and an HTTP status means the download failed. launcherName stays empty, so a
// failed load fills no fields.
TEST_F(ConfigurationTest, FailuresGiveTheirErrorTexts) {
    const std::string complete = GameDocument(CompleteBlock());
    struct Case {
        std::string common;
        std::string game;
        std::string error;
    } cases[] = {
        {"{not json", complete, "Failed to gamestarter.json file parsing. (ErrorCode = 0)"},
        {R"({"games": []})", complete, "Failed to gamestarter.json file parsing. (ErrorCode = 1)"},
        {R"({"service_games": null})", complete,
         "Failed to gamestarter.json file parsing. (ErrorCode = 1)"},
        {R"({"service_games": []})", complete,
         "Failed to gamestarter.json file parsing. (ErrorCode = 2)"},
        {R"({"service_games": ["mygame2"]})", complete,
         "Failed to gamestarter.json file parsing. (ErrorCode = 2)"},
        {kListed, "", "Failed to mygame.gamestarter.json file download. (ErrorCode = 404)"},
        {kListed, "[", "Failed to mygame.gamestarter.json file parsing. (ErrorCode = 0)"},
        {kListed, R"({"MyGame": {}})",
         "Failed to mygame.gamestarter.json file parsing. (ErrorCode = 1)"},
        {kListed, R"({"mygame": null})",
         "Failed to mygame.gamestarter.json file parsing. (ErrorCode = 1)"},
    };
    for (const auto& c : cases) {
        StarterConfig config;
        std::string error;
        EXPECT_EQ(Load(c.common, c.game, config, error), 0) << c.common << " " << c.game;
        EXPECT_EQ(error, c.error) << c.common << " " << c.game;
        EXPECT_TRUE(config.launcherName.empty());
    }
}

// This test bypasses Load, so it relies on the server's state as it stands. An HTML answer counts
// as a download failure with code 2, not as a parse failure, and a 503 status is passed through.
// ClearBehaviours at the end keeps the 503 override from reaching later tests.
TEST_F(ConfigurationTest, AnswersThatAreNoDocumentGiveTheFetchResult) {
    StarterConfig config;
    std::string error;
    server_->PutFile("live/config/gamestarter.json", "<html><body>maintenance</body></html>");
    config.cdnBase = "cdn.quendle.test/live/";
    config.gameName = "mygame";
    EXPECT_EQ(config.LoadConfiguration(error), 0);
    EXPECT_EQ(error, "Failed to gamestarter.json file download. (ErrorCode = 2)");
    server_->SetResponse("GET", "/live/config/gamestarter.json", 503, "");
    EXPECT_EQ(config.LoadConfiguration(error), 0);
    EXPECT_EQ(error, "Failed to gamestarter.json file download. (ErrorCode = 503)");
    server_->ClearBehaviours();
}

// A wrong JSON type must give return value 0 and the "Failed to get config file." text, never an
// escaping nlohmann::json type exception. The reason names the key, the document, the expected
// type and the actual type.
TEST_F(ConfigurationTest, ValuesOfTheWrongTypeFailWithoutThrowing) {
    auto with = [](const char* key, json value) {
        json block = CompleteBlock();
        block[key] = std::move(value);
        return GameDocument(block);
    };
    const std::string complete = GameDocument(CompleteBlock());
    struct Case {
        std::string common;
        std::string game;
        std::string reason;
    } cases[] = {
        {"[1, 2]", complete, "gamestarter.json must be an object, but is array"},
        {R"({"service_games": 5})", complete,
         "\"service_games\" of gamestarter.json must be a list of strings, but is number"},
        {R"({"service_games": [7, "mygame"]})", complete,
         "\"service_games\" of gamestarter.json entries must be strings, but is number"},
        {kListed, "\"mygame\"", "mygame.gamestarter.json must be an object, but is string"},
        {kListed, R"({"mygame": ["real"]})",
         "\"mygame\" of mygame.gamestarter.json must be an object, but is array"},
        {kListed, R"({"mygame": {"real": "yes"}})",
         "\"real\" of mygame.gamestarter.json must be an object, but is string"},
        {kListed, with("LauncherName", 5),
         "\"LauncherName\" of mygame.gamestarter.json must be a string, but is number"},
        {kListed, with("ExecParams", json::object()),
         "\"ExecParams\" of mygame.gamestarter.json must be a string, but is object"},
        {kListed, with("CheckCodeSignOption", 1),
         "\"CheckCodeSignOption\" of mygame.gamestarter.json must be a boolean, but is number"},
        {kListed, with("CheckFiles", json::array({"a", true})),
         "\"CheckFiles\" of mygame.gamestarter.json entries must be strings, but is boolean"},
        {kListed, with("CodeSignName", 3.5),
         "\"CodeSignName\" of mygame.gamestarter.json must be a list of strings, but is number"},
    };
    for (const auto& c : cases) {
        StarterConfig config;
        std::string error;
        EXPECT_EQ(Load(c.common, c.game, config, error), 0) << c.game;
        EXPECT_EQ(error, "Failed to get config file. (" + c.reason + ")");
        EXPECT_TRUE(config.launcherName.empty()) << c.game;
    }
}

TEST_F(ConfigurationTest, RequiredValuesAreTestedInTheirOrder) {
    const char* required[] = {"LauncherName", "SetupName",     "Domain",
                              "SetupURL",     "LauncherURL",   "RegistryRoot",
                              "RegistryPath", "InstallParams", "ExecParams"};
    // Each value that is erased has a later one nulled as well, and the result is still i + 1, the
    // 1-based position of the erased value. For i = 2, Domain is erased and SetupURL nulled, and
    // the result is 3. For i = 8, std::min nulls ExecParams itself. Missing values never make the
    // load fail.
    for (int i = 0; i < 9; ++i) {
        json block = CompleteBlock();
        block.erase(required[i]);
        // Every later value missing as well must not change the code.
        block[required[std::min(i + 1, 8)]] = nullptr;
        StarterConfig config;
        std::string error;
        ASSERT_EQ(Load(kListed, GameDocument(block), config, error), 1) << error;
        EXPECT_EQ(config.FirstMissingValue(), i + 1) << required[i];
    }
    // An environment block for another spelling of the mode: nothing is filled.
    StarterConfig config;
    std::string error;
    // The block is keyed "real", so "Real" finds none. The mode lookup is case-sensitive, and the
    // load still succeeds with every value empty.
    ASSERT_EQ(Load(kListed, GameDocument(CompleteBlock()), config, error, "Real"), 1);
    EXPECT_EQ(config.FirstMissingValue(), 1);
}
