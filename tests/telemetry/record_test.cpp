/*
 * Checks the record text CQuillet::BuildRecord produces and the limits SendAction applies, with no
 * network involved. Most cases start from PinnedClient, so the sequence key and version are fixed
 * and whole texts can be compared byte for byte. The last two tests build clients directly to see
 * what Initialize produces and what SendAction queues. PercentDecoded plays a collector that
 * percent-decodes a record before parsing it as JSON.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "telemetry/pinned_client.h"
#include "telemetry/quillet.h"

// Test mode 0 gives launcher-user-topic and mode 1 gives production-test-topic, and an empty
// description leaves the description key out entirely, as the second text shows.
TEST(RecordTest, ExactTexts) {
    struct Case {
        int testMode;
        const char* action;
        uint32_t result;
        const char* description;
        const char* text;
    } cases[] = {
        {0, "INIT", 0xA0030002, "Invalid config file. (ErrorCode = 3)",
         R"j({"data":{"action_code":"INIT","action_result":"A0030002","add_params":{"version":"1.1.11.0"},)j"
         R"j("description":"Invalid config file. (ErrorCode = 3)","sequence_key":"0123456789ABCDEF0123456789ABCDEF"},)j"
         R"j("mid":"m01","mode":"production","product_code":"quendlegamestarter","service_code":"mygame",)j"
         R"j("topic":"launcher-user-topic"})j"},
        {1, "START", 0, "",
         R"j({"data":{"action_code":"START","action_result":"00000000","add_params":{"version":"1.1.11.0"},)j"
         R"j("sequence_key":"0123456789ABCDEF0123456789ABCDEF"},"mid":"m01","mode":"production",)j"
         R"j("product_code":"quendlegamestarter","service_code":"mygame","topic":"production-test-topic"})j"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PinnedClient(c.testMode)->BuildRecord(c.action, c.result, c.description), c.text);
    }
}

TEST(RecordTest, ResultCodesAndLineFeeds) {
    auto client = PinnedClient(0);
    // Results are written as uppercase hex without padding, so 5 gives "5" and 0x10 gives "10".
    // Zero is the exception and gives the eight digits "00000000".
    struct Case {
        uint32_t result;
        const char* text;
    } cases[] = {{5, "\"5\""}, {0xA0060001, "\"A0060001\""}, {0x10, "\"10\""}, {0, "\"00000000\""}};
    for (const auto& c : cases) {
        EXPECT_NE(
            client->BuildRecord("X", c.result, "").find(std::string("\"action_result\":") + c.text),
            std::string::npos);
    }
    // A line feed inside a description never reaches the wire: the escaped form has none, and
    // no raw one is left either.
    std::string text = client->BuildRecord("PATCH", 1, "line one\nline two");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("line one\\nline two"), std::string::npos);
}

namespace {

// What a collector does to recover percent-encoded text: every %XX becomes its byte.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it. For example, "%41" becomes the byte
        // 0x41 and i skips both digits, while a lone or trailing '%' is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

// A launch-URL value holding percent-escapes of JSON syntax stays one string value, whether or
// not the collector percent-decodes the record first.
TEST(RecordTest, PercentInValuesCannotBecomeJsonSyntax) {
    // Each %22 here decodes to a quote, so a collector that decoded first would see the value end
    // early and a second topic key appear.
    const std::string mid = "x%22,%22topic%22:%22forged%22,%22z%22:%22";
    auto client = PinnedClient(0);
    client->mid = mid;
    const std::string text = client->BuildRecord("LAUNCH", 0, "50% done");
    EXPECT_EQ(
        text,
        R"j({"data":{"action_code":"LAUNCH","action_result":"00000000","add_params":{"version":"1.1.11.0"},)j"
        R"j("description":"50\u0025 done","sequence_key":"0123456789ABCDEF0123456789ABCDEF"},)j"
        R"j("mid":"x\u002522,\u002522topic\u002522:\u002522forged\u002522,\u002522z\u002522:\u002522",)j"
        R"j("mode":"production","product_code":"quendlegamestarter","service_code":"mygame",)j"
        R"j("topic":"launcher-user-topic"})j");
    for (const std::string& received : {text, PercentDecoded(text)}) {
        // Parsing without exceptions yields a non-object on bad text, which the next line reports
        // along with the text. Six keys means nothing was added at the top level.
        const auto record = nlohmann::json::parse(received, nullptr, false);
        ASSERT_TRUE(record.is_object()) << received;
        EXPECT_EQ(record.size(), 6u) << received;
        EXPECT_EQ(record["mid"], mid);
        EXPECT_EQ(record["topic"], "launcher-user-topic");
        EXPECT_EQ(record["data"]["description"], "50% done");
    }
}

TEST(RecordTest, TopicFollowsTestModeAndKeyIsMadeOnce) {
    auto client = std::make_shared<CQuillet>();
    // Test mode 2 gets the same topic as mode 0. The key must be 32 uppercase hex digits, and two
    // clients must get different keys.
    client->Initialize(2, "stage", "g", "");
    EXPECT_EQ(client->topic, "launcher-user-topic");
    EXPECT_EQ(client->mode, "production");
    EXPECT_EQ(client->productCode, "quendlegamestarter");
    ASSERT_EQ(client->sequenceKey.size(), 32u);
    EXPECT_EQ(client->sequenceKey.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    auto other = std::make_shared<CQuillet>();
    other->Initialize(1, "stage", "g", "");
    EXPECT_NE(other->sequenceKey, client->sequenceKey);
}

TEST(RecordTest, SendActionQueuesOnlyWhenInitialisedAndWithinLimits) {
    auto client = std::make_shared<CQuillet>();
    // SendAction on a client that was never initialised queues nothing.
    client->SendAction("START", 0, "");
    EXPECT_EQ(client->QueuedCount(), 0u);

    // Stop the worker first so that queued records stay where the test can count them.
    client->RequestStop();
    ASSERT_TRUE(client->WaitForWorker(std::chrono::seconds(5)));
    client->Initialize(0, "real", "g", "m");
    client->SendAction("START", 0, "");
    client->SendAction("LAUNCH", 0xA0060001, std::string(81000, 'd'));  // fits
    client->SendAction("LAUNCH", 0xA0060001, std::string(82000, 'd'));  // refused whole
    client->SendAction(std::string(259, 'A'), 0, "");                   // fits
    client->SendAction(std::string(260, 'A'), 0, "");                   // refused whole
    // Three of the five are queued: START, the 81000-character description and the 259-character
    // action. A record over a limit is dropped, not cut down.
    EXPECT_EQ(client->QueuedCount(), 3u);
}
