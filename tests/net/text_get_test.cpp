/*
 * Tests how HttpGetText turns answers into its result and output: error statuses become the
 * result, a page that begins with an HTML doctype gives 2, the text stops at a zero byte, bytes
 * that are not UTF-8 are replaced, the text is capped at 26000 bytes, only flag 1 selects https,
 * and a broken-off body fails with a printed trace. Each fetch starts with the output set to
 * "kept", so a case shows whether a failure leaves it untouched.
 */
#include <gtest/gtest.h>

#include "net/http.h"
#include "net_test_fixture.h"

namespace nettest {
namespace {

class TextGetTest : public NetTest {};

TEST_F(TextGetTest, AnswersAndResults) {
    const std::string korean = "{\"name\":\"\xed\x99\x8d\xea\xb8\xb8\xeb\x8f\x99\"}";
    const std::string page = "<!DOCTYPE html>\n<html><body>portal</body></html>";
    struct Case {
        std::string name;
        int status;  // 0: served from the file
        std::string body;
        // The expected return value: 0 for success, 2 for the doctype page, and the status itself
        // for 404 and 500.
        HttpResult result;
        // The expected text. For "not-UTF-8", each of the bytes B0 and A1 becomes EF BF BD, so 4
        // bytes in give 8 bytes out. For "<HTML>" without a doctype the result stays 0.
        std::string out;
    } cases[] = {
        {"document", 0, "{\"service_games\":[]}", 0, "{\"service_games\":[]}"},
        {"korean", 0, korean, 0, korean},
        {"empty", 0, "", 0, ""},
        {"206", 206, "partial", 0, "partial"},
        {"html-page", 200, page, 2, page},
        {"upper-case-marker", 200, "<HTML>x</HTML>", 0, "<HTML>x</HTML>"},
        {"stops-at-zero-byte", 200, std::string("ab\0cd", 5), 0, "ab"},
        {"not-UTF-8", 200, "a\xb0\xa1z", 0, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"404", 404, "", 404, "kept"},
        {"500", 500, "", 500, "kept"},
    };
    for (const Case& c : cases) {
        // This matches the path the request sends, built from kCdn + "/live/" and the case name.
        const std::string path = "/live/" + c.name;
        if (c.status == 0) {
            server.PutFile("live/" + c.name, c.body);
        } else {
            server.SetResponse("GET", path, c.status, c.body);
        }
        std::string out = "kept";
        EXPECT_EQ(HttpGetText(out, 1, kCdn + "/live/", c.name), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST_F(TextGetTest, ReadsTheWholeAnswerUpTo26000Bytes) {
    // Large enough to arrive in many pieces; a single read would see only the first ones.
    std::string almost(25999, 'a');
    std::string tooLong(200000, 'b');
    // Each 100th byte becomes a digit, (i / 100) % 10; for example i = 1200 gives '2'. A lost or
    // repeated piece then changes the text, not just its length.
    for (size_t i = 0; i < almost.size(); i += 100)
        almost[i] = static_cast<char>('0' + i / 100 % 10);
    server.PutFile("almost.json", almost);
    server.PutFile("long.json", tooLong);

    std::string out;
    ASSERT_EQ(HttpGetText(out, 0, kCdn, "almost.json"), 0u);
    EXPECT_EQ(out, almost);
    // 200000 bytes are served, yet the call still returns 0 and keeps only the first 26000.
    ASSERT_EQ(HttpGetText(out, 1, kCdn, "long.json"), 0u);
    EXPECT_EQ(out, tooLong.substr(0, 26000));
}

TEST_F(TextGetTest, OnlyFlagOneSelectsHttps) {
    server.PutFile("v.txt", "v");
    std::string out;
    for (int flag : {0, 1, 2}) {
        server.ClearRequests();
        ASSERT_EQ(HttpGetText(out, flag, kCdn, "v.txt"), 0u) << flag;
        // Flags 0 and 2 both give plain http.
        EXPECT_EQ(server.Requests().at(0).scheme, flag == 1 ? "https" : "http") << flag;
    }
}

TEST_F(TextGetTest, ABodyBrokenOffIsAFailureWithItsTrace) {
    server.PutFile("cut.json", std::string(5000, 'x'));
    testsupport::Behaviour cut;
    // Only 100 of the 5000 bytes arrive before the connection breaks.
    cut.truncateAfter = 100;
    server.SetBehaviour("/cut.json", cut);
    std::string out = "kept";
    testing::internal::CaptureStdout();
    HttpResult result = HttpGetText(out, 1, kCdn, "cut.json");
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 12030u);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(trace, "Http read data error. 12030\n");
}

}  // namespace
}  // namespace nettest
