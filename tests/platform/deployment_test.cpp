#include "platform/deployment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/process_runner.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::RunProcess;
using testsupport::TempDir;

TEST(DeploymentTest, ReadsEveryKeyAndResolvesRelativePaths) {
    const std::string text = R"({
        "cdnHost": "cdn.example.test", "telemetryHost": "t.example.test",
        "securityCenterHosts": {"live": "l", "stage": "s", "qa": "q"},
        "specApiHosts": {"live": "sl", "dev": "sd"},
        "connectTo": ["cdn.example.test:443:127.0.0.1:8443", "x:80:[::1]:8080"],
        "caFile": "ca.pem", "registryDir": "/var/reg", "codeSigningRoots": "roots.pem",
        "selfUpdate": false, "somethingNew": 5})";
    Deployment d;
    ASSERT_FALSE(ParseDeployment(text, "/etc/q/deployment.json", "/etc/q", d));
    EXPECT_EQ(d.cdnHost, "cdn.example.test");
    EXPECT_EQ(d.telemetryHost, "t.example.test");
    EXPECT_EQ(d.securityCenterHosts.stage, "s");
    EXPECT_EQ(d.specApiHosts.dev, "sd");
    EXPECT_EQ(d.connectTo.size(), 2u);
    EXPECT_EQ(d.caFile, "/etc/q/ca.pem");
    EXPECT_EQ(d.registryDir, "/var/reg");
    EXPECT_EQ(d.codeSigningRoots, "/etc/q/roots.pem");
    EXPECT_FALSE(d.selfUpdate);
}

TEST(DeploymentTest, MissingKeysKeepDefaults) {
    Deployment d;
    ASSERT_FALSE(ParseDeployment(R"({"cdnHost": "c"})", "f", "/", d));
    EXPECT_EQ(d.telemetryHost, Deployment{}.telemetryHost);
    EXPECT_TRUE(d.connectTo.empty());
    EXPECT_TRUE(d.caFile.empty());
    EXPECT_TRUE(d.selfUpdate);
}

TEST(DeploymentTest, RejectsBadDocumentsNamingTheKey) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"{not json", ""},
        {"[1, 2]", ""},
        {R"({"cdnHost": 5})", "cdnHost"},
        {R"({"securityCenterHosts": "x"})", "securityCenterHosts"},
        {R"({"securityCenterHosts": {"qa": true}})", "securityCenterHosts.qa"},
        {R"({"connectTo": "a:443:b:1"})", "connectTo"},
        {R"({"connectTo": ["a:443:b"]})", "connectTo"},
        {R"({"connectTo": ["a:https:b:1"]})", "connectTo"},
        {R"({"connectTo": ["a:443:b:99999"]})", "connectTo"},
        {R"({"caFile": null})", "caFile"},
        {R"({"selfUpdate": "false"})", "selfUpdate"},
    };
    for (const auto& c : cases) {
        Deployment d;
        auto error = ParseDeployment(c.text, "dep.json", "/", d);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->key, c.key) << c.text;
        EXPECT_NE(error->Message().find("dep.json"), std::string::npos);
    }
}

// The real program refuses a bad deployment file before doing anything else.
TEST(DeploymentTest, ProgramExitsWithStatusTwoOnBadFile) {
    TempDir dir;
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        {R"({"telemetryHost": ["x"]})", "\"telemetryHost\""},
        {"garbage", "not valid JSON"},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / "deployment.json", c.content);
        testsupport::ProcessOptions options;
        options.environment["QUENDLE_STARTER_DEPLOYMENT"] = dir / "deployment.json";
        options.environment["XDG_RUNTIME_DIR"] = dir.path();
        auto result =
            RunProcess(QUENDLE_STARTER_BINARY, {"quendlegamestarter://g|real|x|C"}, options);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(dir / "deployment.json"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        EXPECT_FALSE(testsupport::FileExists(dir / "__ZP_STARTER__.lock"));
    }
    testsupport::ProcessOptions missing;
    missing.environment["QUENDLE_STARTER_DEPLOYMENT"] = dir / "absent.json";
    EXPECT_EQ(RunProcess(QUENDLE_STARTER_BINARY, {}, missing).exitCode, 2);
}
