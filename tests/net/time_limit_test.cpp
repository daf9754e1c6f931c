// Every exchange ends: a server that trickles its answer or sends without end cannot hold the
// starter. The limits are shortened here; the kinds of limit are what is tested.
#include <gtest/gtest.h>

#include <functional>

#include "net/http.h"
#include "net/http_request.h"
#include "net/winhttp_error.h"
#include "net_test_fixture.h"

namespace nettest {
namespace {

using namespace std::chrono_literals;
using testsupport::Behaviour;

class TimeLimitTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        net::ExchangeLimits limits;
        limits.whole = 1500ms;
        limits.slowBytesPerSecond = 1024;
        limits.slowWindow = 1000ms;
        net::SetExchangeLimits(limits);
    }
    void TearDown() override {
        net::SetExchangeLimits(net::ExchangeLimits{});
        NetTest::TearDown();
    }
};

Behaviour Trickle(int bytes, int everyMs) {
    Behaviour b;
    b.trickleBytes = bytes;
    b.trickleEveryMs = everyMs;
    return b;
}

TEST_F(TimeLimitTest, ATrickleEndsWithTheTimeOutCode) {
    server.PutFile("live/doc.json", std::string(200, 'd'));
    server.PutFile("live/f.bin", std::string(4000, 'f'));
    struct Case {
        const char* name;
        const char* path;
        Behaviour behaviour;
        std::function<HttpResult()> call;
    };
    std::string out;
    uint64_t size = 0;
    const Case cases[] = {
        // One byte at a time keeps every single wait short, but the whole exchange is limited.
        {"text fetch", "/live/doc.json", Trickle(1, 100),
         [&] { return HttpGetText(out, 1, kCdn + "/live/", "doc.json"); }},
        {"size query", "/live/f.bin", Trickle(1, 100),
         [&] { return QueryRemoteFileSize(size, 1, kCdn + "/live/", "f.bin"); }},
        {"form post", "/api", Trickle(1, 100),
         [&] { return HttpPostForm(1, out, kCdn + "/api", "a=1", ""); }},
        // A file transfer may take long, but not below the rate limit.
        {"file transfer", "/live/f.bin", Trickle(16, 100),
         [&] { return DownloadFile(0, kCdn + "/live/", "f.bin", Local("f.bin"), 4000); }},
    };
    for (const Case& c : cases) {
        server.ClearBehaviours();
        server.SetBehaviour(c.path, c.behaviour);
        testing::internal::CaptureStdout();
        const HttpResult result = c.call();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, net::kErrorWinHttpTimeout) << c.name;
    }
    EXPECT_FALSE(testsupport::FileExists(Local("f.bin")));
}

TEST_F(TimeLimitTest, AFileTransferAboveTheRateLimitRunsPastTheWindow) {
    const std::string data(12 * 1024, 'x');
    server.PutFile("live/f.bin", data);
    Behaviour throttled;
    throttled.throttleKiBPerSecond = 8;
    throttled.throttleForMs = 60000;
    server.SetBehaviour("/live/f.bin", throttled);
    ASSERT_EQ(DownloadFile(0, kCdn + "/live/", "f.bin", Local("f.bin"), 0), 0u);
    EXPECT_TRUE(testsupport::ReadFile(Local("f.bin")) == data);
    EXPECT_EQ(server.Requests().size(), 2u);  // the size query and one transfer
}

TEST_F(TimeLimitTest, AnEndlessAnswerToAFetchIsCutAtItsSizeLimit) {
    Behaviour endless;
    endless.endlessBody = true;
    server.SetBehaviour("/live/doc.json", endless);
    std::string out;
    EXPECT_EQ(HttpGetText(out, 1, kCdn + "/live/", "doc.json"), 0u);
    EXPECT_EQ(out.size(), 26000u);
}

}  // namespace
}  // namespace nettest
