// Registration and verification: the answer rules, and the real program against loopback
// security centers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "pc_oracles.h"
#include "pcinfo/registration.h"
#include "platform/message_box.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/starter_sandbox.h"
#include "support/system_tree.h"

using testsupport::FixtureServer;
using testsupport::SystemTree;

namespace {

// The failure test expects the program's stderr to be exactly the console line built from a
// message and this caption, so it must match the caption the program shows.
const char kCaption[] = "Quendle Game Starter";

// Security centers with names of their own, so each endpoint kind can be told apart.
platform::Deployment CenterDeployment(const FixtureServer& server) {
    // Each endpoint kind gets a host name of its own, so the host that ChooseSecurityCenter
    // returns shows whether live, stage or qa was picked; the deployment passes through
    // server.Routed before it is returned.
    platform::Deployment base;
    base.securityCenterHosts.live = "sc-live.quendle.test";
    base.securityCenterHosts.stage = "sc-stage.quendle.test";
    base.securityCenterHosts.qa = "sc-qa.quendle.test";
    base.cdnHost = "cdn.quendle.test";
    base.telemetryHost = "telemetry.quendle.test";
    return server.Routed(base);
}

// Runs the program; a test build reads the system facts from `systemTree` when one is named.
testsupport::ProcessResult RunStarter(const FixtureServer& server, const std::string& launchUrl,
                                      const std::string& systemTree = "") {
    // A fresh sandbox for each call makes every run its own process, with only the deployment and
    // optional tree of that call.
    testsupport::StarterSandbox sandbox;
    sandbox.WriteDeployment(CenterDeployment(server));
    if (!systemTree.empty())
        sandbox.environment["QUENDLE_TEST_SYSTEM_TREE"] = systemTree;
    return sandbox.Run({launchUrl});
}

// Every POST the server received (the self-update's GETs left out).
std::vector<testsupport::RecordedRequest> Posts(const FixtureServer& server) {
    // The tests assert exactly one POST per run, which holds only because requests of other
    // methods on the same server are filtered out here.
    return server.RequestsWithMethod("POST");
}

// OpenSSL serves as the independent reference for the hash fields, in lower-case hex to match what
// the program sends.
std::string Sha256Hex(const std::string& bytes) {
    return pcoracle::DigestHex(EVP_sha256(), bytes, false);
}

// The order matches the commands pcregister, pcverify, pcregisterV2 and pcverifyV2, so index i is
// the path of command i; [1] is the V1 verify path and [3] the V2 one.
const std::string kPaths[] = {"/api/sc/manage/pc/byplugin", "/api/sc/authenticate/pc/byplugin",
                              "/api/sc/manage/pc/bypluginV2", "/api/sc/authenticate/pc/bypluginV2"};

}  // namespace

TEST(RegistrationTest, StatusRules) {
    struct Case {
        // A std::string rather than a C string, so cases can hold bytes after a zero:
        // "{\"status\":0}" is 12 bytes, and with the zero, 0x01 and 0xff it makes 15.
        std::string answer;
        bool accepted;
    } cases[] = {
        {R"({"status":0})", true},
        {R"({"status":0,"message":{"a":[1,2,{"b":null}]},"x":"y"})", true},
        {R"({"status":false})", true},
        {R"({"status":0.5})", true},
        {R"({"status":-0.99})", true},
        {R"({"status":1})", false},
        {R"({"status":-1})", false},
        {R"({"status":1.0})", false},
        {R"({"status":true})", false},
        {R"({"status":"0"})", false},
        {R"({"status":null})", false},
        {R"({"status":{}})", false},
        {R"({"status":4294967296})", false},
        {R"({"status":18446744073709551615})", false},
        {R"({"Status":0})", false},
        {R"({"result":{"status":0}})", false},
        {R"([{"status":0}])", false},
        {R"(0)", false},
        {"", false},
        {"<html>ok</html>", false},
        {std::string(R"({"status":0)"), false},
        // The answer text ends at a zero byte, as a C string would.
        {std::string("{\"status\":0}\0\x01\xff", 15), true},
        {std::string("{\"status\":1}\0{\"status\":0}", 25), false},
        {std::string(200, '[') + std::string(200, ']'), false},
    };
    // The cases pin the rule: "status" must be a top-level key of an object, spelled in lower
    // case, with the value false or a number whose integer part is 0. 4294967296 is 2^32, whose
    // low 32 bits are zero, and it must still be refused. The 25-byte case is refused because only
    // the "{\"status\":1}" before the zero byte counts.
    for (const Case& c : cases)
        EXPECT_EQ(pcinfo::AnswerAccepted(c.answer), c.accepted) << c.answer;
}

TEST(RegistrationTest, FourCommandsSendTheirBodiesAndTokenToTheirPaths) {
#ifndef QUENDLE_TEST_HOOKS
    // Without the hooks the program ignores QUENDLE_TEST_SYSTEM_TREE and would read the real
    // machine, so none of the expected values below could hold.
    GTEST_SKIP() << "reading a system tree of the test's own needs the test build";
#endif
    // A machine whose "/" is a fixed drive holding a real ext4 filesystem, and whose DMI fields
    // are those of the hardware ID scheme's documented example.
    SystemTree tree;
    const std::string image = tree.dir() / "root.img";
    testsupport::WriteFile(image, "");
    // 4 << 20 is 4194304 bytes, a 4 MiB image; mkfs.ext4 needs -F because the target is a regular
    // file and not a block device.
    std::filesystem::resize_file(image, 4 << 20);
    auto made = testsupport::RunProcess("/sbin/mkfs.ext4", {"-q", "-F", image});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // "/" is mounted on a fixed disk (not marked removable), so the identity code takes its serial
    // from the filesystem in the image.
    tree.AddDisk("vda", 254, 0);
    tree.AddMount(254, 0, "/", "ext4", image);
    // The trailing line break matches how sysfs files end; the identity tests show it is trimmed.
    for (const auto& [name, value] : pcoracle::kDocumentedMachineDmi)
        tree.Write("sys/class/dmi/id/" + name, value + "\n");
    // The hardware ID without braces and dashes.
    const std::string comKey = "a8670b031d985e95ad4ec64211eac9df";
    // The filesystem's serial as blkid reads it from the image: the UUID's first 8 hex digits.
    auto uuid = testsupport::RunProcess("/sbin/blkid", {"-p", "-o", "value", "-s", "UUID", image});
    ASSERT_EQ(uuid.exitCode, 0) << uuid.err;
    // For example, a UUID starting "3f2a9c1e" gives 0x3F2A9C1E: hwsn "3F2A9C1E" (upper case, no
    // leading zeros, as in SerialHex) and decimal "1059757086".
    const unsigned long serial = std::stoul(uuid.out.substr(0, 8), nullptr, 16);
    // Room for at most 8 hex digits of a 32-bit serial plus the terminator.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lX", serial);
    const std::string hwsn = hex;
    const std::string decimal = std::to_string(serial);

    FixtureServer server;
    // Every path answers status 0, so each command is accepted and the run must leave stderr
    // empty.
    for (const std::string& path : kPaths)
        server.SetResponse("POST", path, 200, R"({"status":0})");
    const char* commands[] = {"pcregister", "pcverify", "pcregisterV2", "pcverifyV2"};
    std::map<std::string, nlohmann::json> bodies;
    for (int i = 0; i < 4; ++i) {
        // Cleared before each run, so the single recorded POST belongs to this command.
        server.ClearRequests();
        auto result = RunStarter(
            server, std::string("quendlegamestarter://") + commands[i] + "|qa|x|TOKEN-a1.b2",
            tree.dir().path());
        EXPECT_EQ(result.exitCode, 0) << commands[i];
        EXPECT_EQ(result.err, "") << commands[i];
        auto posts = Posts(server);
        ASSERT_EQ(posts.size(), 1u) << commands[i];
        EXPECT_EQ(posts[0].path, kPaths[i]);
        EXPECT_EQ(posts[0].scheme, "https");
        // The token travels only in this header; the check on the body below makes sure it is not
        // copied there too.
        EXPECT_EQ(posts[0].Header("X-BV-Token"), "TOKEN-a1.b2");
        // Byte for byte, the blank before the line break included.
        EXPECT_EQ(posts[0].Header("Content-Type"), "application/json; charset=utf-8 ");
        // Compact, keys in byte order: dumping the parsed body gives it back unchanged.
        auto body = nlohmann::json::parse(posts[0].body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << posts[0].body;
        // dump() writes compact JSON with keys in std::map order, so equality proves the program
        // sent exactly that form.
        EXPECT_EQ(body.dump(), posts[0].body);
        EXPECT_EQ(posts[0].body.find("TOKEN"), std::string::npos);
        bodies[commands[i]] = body;
    }

    // The network address is this machine's own; each run is a process of its own, and they
    // all send the same one.
    const std::string mac = bodies["pcregister"]["macAddr"];
    EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9a-f]{12}"))) << mac;
    EXPECT_EQ(bodies["pcregisterV2"]["macAddr"], mac);
    EXPECT_EQ(bodies["pcverifyV2"]["macAddr"], mac);
    // Each hash is SHA-256 of an identifier followed by the decimal serial, e.g. mac +
    // "1059757086"; V1 hashes use the MAC, and the V2 ones use comKey.
    const std::string macHash = Sha256Hex(mac + decimal);
    const std::string hwidHash = Sha256Hex(comKey + decimal);

    EXPECT_EQ(bodies["pcregister"],
              (nlohmann::json{{"hash", macHash}, {"hwsn", hwsn}, {"macAddr", mac}}));
    EXPECT_EQ(bodies["pcverify"], (nlohmann::json{{"hash", macHash}}));
    EXPECT_EQ(
        bodies["pcregisterV2"],
        (nlohmann::json{{"comKey", comKey}, {"hash", hwidHash}, {"hwsn", hwsn}, {"macAddr", mac}}));
    // pcverifyV2 is the only body with both hashes: hash from the MAC and hashV2 from the hardware
    // ID.
    EXPECT_EQ(bodies["pcverifyV2"], (nlohmann::json{{"comKey", comKey},
                                                    {"hash", macHash},
                                                    {"hashV2", hwidHash},
                                                    {"hwsn", hwsn},
                                                    {"macAddr", mac}}));
}

// Matching is case-sensitive: "Live", "REAL" and "test" all fall to the qa host over http, while
// "realstage" still goes to live over https.
TEST(RegistrationTest, ModeChoosesSecurityCenterAndScheme) {
    FixtureServer server;
    const platform::Deployment routed = CenterDeployment(server);
    struct Case {
        const char* mode;
        const char* host;
        const char* scheme;
    } cases[] = {
        {"real", "sc-live.quendle.test", "https"},      {"Live", "sc-qa.quendle.test", "http"},
        {"REAL", "sc-qa.quendle.test", "http"},         {"stage", "sc-stage.quendle.test", "https"},
        {"qa", "sc-qa.quendle.test", "https"},          {"test", "sc-qa.quendle.test", "http"},
        {"realstage", "sc-live.quendle.test", "https"},
    };
    for (const Case& c : cases) {
        server.ClearRequests();
        auto result =
            RunStarter(server, std::string("quendlegamestarter://pcverify|") + c.mode + "|x|T");
        EXPECT_EQ(result.exitCode, 0) << c.mode;
        auto posts = Posts(server);
        ASSERT_EQ(posts.size(), 1u) << c.mode;
        EXPECT_EQ(posts[0].scheme, c.scheme) << c.mode;
        EXPECT_EQ(posts[0].path, kPaths[1]) << c.mode;
        // The host is told apart in-process: the fixture server answers every name alike.
        platform::InstallDeployment(routed);
        EXPECT_EQ(pcinfo::ChooseSecurityCenter(c.mode).host, c.host) << c.mode;
        platform::InstallDeployment({});
    }
}

TEST(RegistrationTest, FailureMessageOnlyForRefusalsAndFailedExchanges) {
    FixtureServer server;
    // Expected on stderr, followed by a newline, for each failing case; the exit code is 0 either
    // way.
    const std::string failed =
        platform::MessageBoxConsoleLine(pcinfo::kSendFailedMessage, kCaption);
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool message;
    } cases[] = {
        {"status 1", 200, R"({"status":1})", true},
        {"status true", 200, R"({"status":true})", true},
        {"status a string", 200, R"({"status":"0"})", true},
        {"not JSON", 200, "Service Unavailable", true},
        {"over 260 bytes", 200, R"({"status":0,"pad":")" + std::string(300, 'p') + R"("})", true},
        {"HTTP 500", 500, R"({"status":0})", true},
        {"status 0", 200, R"({"status":0})", false},
        {"status false", 200, R"({"status":false})", false},
        {"status 0.5", 200, R"({"status":0.5})", false},
    };
    for (const Case& c : cases) {
        // Each case replaces the answer on the V2 verify path before its own run.
        server.SetResponse("POST", kPaths[3], c.status, c.body);
        auto result = RunStarter(server, "quendlegamestarter://pcverifyV2|stage|x|T");
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.err, c.message ? failed + "\n" : "") << c.name;
    }
    // The trailing blank is part of each message and is compared byte for byte.
    EXPECT_EQ(std::string(pcinfo::kSendFailedMessage), "PC 정보전송에 실패 했습니다. ");
    EXPECT_EQ(std::string(pcinfo::kIdentityMissingMessage), "PC 정보를 가져올 수 없습니다. ");
}

TEST(RegistrationTest, TokenWithALineBreakIsNeverSent) {
    FixtureServer server;
    const platform::Deployment routed = CenterDeployment(server);
    platform::InstallDeployment(routed);
    // A CR or LF in the token would end the X-BV-Token line and start another header, so
    // SendPcInfo must return false before sending; the empty request list proves nothing reached
    // the server.
    for (const std::string& token : {std::string("T\r\nX-Admin: 1"), std::string("T\nX: 1")})
        EXPECT_FALSE(pcinfo::SendPcInfo("qa", token, "{}", true, false));
    EXPECT_TRUE(Posts(server).empty());
    platform::InstallDeployment({});
}
