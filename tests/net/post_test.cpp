/*
 * Tests the URL-encoding helpers and the two POST functions against the fixture server. The POST
 * tests cover how the flag picks the scheme and body encoding, how extra headers replace the form
 * type, how answers are cut, the collector post's time-out, and which redirects a post may follow.
 * Each TEST_F clears or inspects the server's recorded requests to see exactly what was sent.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "net/http.h"
#include "net/winhttp_error.h"
#include "net_test_fixture.h"

namespace nettest {
namespace {

const std::string kHong = "\xed\x99\x8d";  // 홍
// The same three bytes, each written as % and two upper-case hex digits.
const std::string kHongEncoded = "%ED%99%8D";

// ASCII passes through untouched, reserved characters included, and each byte above 0x7F is
// percent-encoded. The text stops at a zero byte, and an invalid byte becomes the encoded
// replacement character.
TEST(UrlEncodeUtf8Test, EncodesOnlyBytesAbove7F) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a b&c=d+e%f/g?h\"i\r\n\t~", "a b&c=d+e%f/g?h\"i\r\n\t~"},
        {kHong, kHongEncoded},
        {"name=" + kHong + "&x=1", "name=" + kHongEncoded + "&x=1"},
        {"\xc3\xa9\xf0\x9f\x98\x80", "%C3%A9%F0%9F%98%80"},
        {std::string("ab\0cd", 5), "ab"},  // the text ends at a zero byte
        {"a\xff"
         "b",
         "a%EF%BF%BDb"},  // a byte that is no UTF-8 becomes U+FFFD
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlEncodeUtf8(c.in), c.out) << c.in;
}

// Adds nothing to NetTest; it supplies the routed server for the POST tests.
class PostTest : public NetTest {};

// Encodes far more than UrlEncodeUtf8: '/', '?', '#', '%', '\', ';', spaces, quotes and control
// bytes, but not the sub-delimiters in the first case. "." and ".." are encoded whole so they
// cannot act as path steps, while "..." is left as it is.
TEST(UrlPathSegmentTest, LaunchUrlFieldsStayOneSegment) {
    struct Case {
        const char* field;
        const char* segment;
    } cases[] = {
        {"TOKEN-a1.b2_~+=&,:@!$'()*", "TOKEN-a1.b2_~+=&,:@!$'()*"},
        {"a/b?c#d%2Fe", "a%2Fb%3Fc%23d%252Fe"},
        // A server may read '\' as '/' and "..;" as "..".
        {"..\\..\\admin;x", "..%5C..%5Cadmin%3Bx"},
        {"a b\"<>[]^`{}\x01\x7f\xed\x99\x8d", "a%20b%22%3C%3E%5B%5D%5E%60%7B%7D%01%7F%ED%99%8D"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlPathSegment(c.field), c.segment) << c.field;
}

// Flag 0 sends over http with the body unchanged, 1 over https with the body passed through
// UrlEncodeUtf8, and 2 over https unchanged. The space in "1 2" survives in every case.
TEST_F(PostTest, FlagPicksSchemeAndEncoding) {
    const std::string body = "name=" + kHong + "&x=1 2";
    struct Case {
        int useHttps;
        std::string scheme, sentBody;
    } cases[] = {
        {0, "http", body},
        {1, "https", "name=" + kHongEncoded + "&x=1 2"},
        {2, "https", body},
    };
    for (const Case& c : cases) {
        server.ClearRequests();
        std::string out;
        ASSERT_EQ(HttpPostForm(c.useHttps, out, kCdn + "/pcspec/send/e1", body, ""), 0u)
            << c.useHttps;
        testsupport::RecordedRequest r = server.Requests().at(0);
        EXPECT_EQ(r.scheme, c.scheme) << c.useHttps;
        EXPECT_EQ(r.body, c.sentBody) << c.useHttps;
        EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded") << c.useHttps;
    }
}

// Any extra header block drops the default form Content-Type. The block's own Content-Type is used
// instead when it has one; a header given twice is recorded with its values joined as "1; 2".
TEST_F(PostTest, ExtraHeadersReplaceTheFormType) {
    struct Case {
        std::string extra;
        std::optional<std::string> contentType, token, other;
    } cases[] = {
        {"Content-Type:application/json; charset=utf-8 \r\nX-BV-Token:tok1\r\n",
         "application/json; charset=utf-8", "tok1", std::nullopt},
        {"X-BV-Token:tok2\r\n", std::nullopt, "tok2", std::nullopt},
        {"X-Other: 1\r\nX-Other: 2\r\n", std::nullopt, std::nullopt, "1; 2"},
    };
    for (const Case& c : cases) {
        server.ClearRequests();
        std::string out;
        ASSERT_EQ(HttpPostForm(1, out, kCdn + "/api/sc/manage/pc/byplugin", "{}", c.extra), 0u);
        testsupport::RecordedRequest r = server.Requests().at(0);
        std::optional<std::string> contentType = r.Header("Content-Type");
        if (contentType)
            contentType = contentType->substr(0, contentType->find_last_not_of(' ') + 1);
        EXPECT_EQ(contentType, c.contentType) << c.extra;
        EXPECT_EQ(r.Header("X-BV-Token"), c.token) << c.extra;
        EXPECT_EQ(r.Header("X-Other"), c.other) << c.extra;
    }
}

// An answer is kept only up to 260 bytes, and a 206 answer counts as success. On a 500, the status
// is returned and the output string is left as it was.
TEST_F(PostTest, AnswersAreCutAt260BytesAndStatusesKeepTheOutput) {
    const std::string longAnswer = "{\"status\":\"" + std::string(1000, 'y') + "\"}";
    server.SetResponse("POST", "/long", 200, longAnswer);
    server.SetResponse("POST", "/fail", 500, "{\"status\":\"error\"}");
    server.SetResponse("POST", "/short", 206, "{\"status\":\"ok\"}");

    std::string out;
    EXPECT_EQ(HttpPostForm(1, out, kCdn + "/long", "a=1", ""), 0u);
    EXPECT_EQ(out, longAnswer.substr(0, 260));
    EXPECT_EQ(HttpPostForm(0, out, kCdn + "/short", "a=1", ""), 0u);
    EXPECT_EQ(out, "{\"status\":\"ok\"}");
    out = "kept";
    EXPECT_EQ(HttpPostForm(1, out, kCdn + "/fail", "a=1", ""), 500u);
    EXPECT_EQ(out, "kept");
}

// The record goes over https to the telemetry host, with its non-ASCII bytes percent-encoded as
// UrlEncodeUtf8 does.
TEST_F(PostTest, ActionLogGoesEncodedToTheCollector) {
    server.SetResponse("POST", "/api/v1/prod/json", 200, "OK");
    const std::string record = "{\"data\":{\"description\":\"" + kHong + "\"},\"topic\":\"t\"}";
    std::string answer;
    ASSERT_EQ(PostActionLog(1, record, answer), 0u);
    EXPECT_EQ(answer, "OK");
    testsupport::RecordedRequest r = server.Requests().at(0);
    EXPECT_EQ(r.scheme, "https");
    EXPECT_EQ(r.Header("Host"), kTelemetry);
    EXPECT_EQ(r.body, "{\"data\":{\"description\":\"" + kHongEncoded + "\"},\"topic\":\"t\"}");
}

// The collector stalls for ten seconds; the post must time out within five, leave the answer
// untouched and not retry.
TEST_F(PostTest, ActionLogGivesUpOnAStalledCollector) {
    testsupport::Behaviour stalled;
    stalled.delayMs = 10000;
    server.SetBehaviour("/api/v1/prod/json", stalled);
    std::string answer = "kept";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PostActionLog(0, "{}", answer), net::kErrorWinHttpTimeout);
    // The receive time-out is one second; far below the stall and the usual 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(answer, "kept");
    EXPECT_EQ(server.RequestsTo("/api/v1/prod/json").size(), 1u);
}

// A post carries a body and perhaps a token: it may follow a redirect on its own host only.
TEST_F(PostTest, PostsFollowNoRedirectToAnotherHost) {
    // Sets up a 307 to another host, a 308 from the collector to the CDN, a scheme-relative 307 to
    // another host, and a relative 307 on the same host.
    server.SetResponse("POST", "/api/sc/manage/pc/byplugin", 307, "",
                       {{"Location", "https://" + kTelemetry + "/stolen"}});
    server.SetResponse("POST", "/api/v1/prod/json", 308, "",
                       {{"Location", "https://" + kCdn + "/stolen"}});
    server.SetResponse("POST", "/relative", 307, "", {{"Location", "//" + kTelemetry + "/stolen"}});
    server.SetResponse("POST", "/moved", 307, "", {{"Location", "/here"}});
    server.SetResponse("POST", "/here", 200, "arrived");
    server.SetResponse("POST", "/stolen", 200, "stolen");
    const std::string token = "Content-Type:application/json\r\nX-BV-Token:secret\r\n";

    std::string out = "kept";
    // A redirect to another host is not followed; its status comes back as the result.
    EXPECT_EQ(HttpPostForm(1, out, kCdn + "/api/sc/manage/pc/byplugin", "{}", token), 307u);
    EXPECT_EQ(HttpPostForm(1, out, kCdn + "/relative", "a=1", ""), 307u);
    EXPECT_EQ(PostActionLog(0, "{}", out), 308u);
    EXPECT_EQ(out, "kept");
    // No request reached /stolen on either host.
    EXPECT_TRUE(server.RequestsTo("/stolen").empty());

    // On the same host the redirect is followed, body and headers included.
    EXPECT_EQ(HttpPostForm(1, out, kCdn + "/moved", "a=1", token), 0u);
    EXPECT_EQ(out, "arrived");
    const auto arrived = server.RequestsTo("/here");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].body, "a=1");
    EXPECT_EQ(arrived[0].Header("X-BV-Token"), "secret");
}

}  // namespace
}  // namespace nettest
