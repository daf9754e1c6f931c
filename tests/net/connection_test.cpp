// Kept connections: a thread's exchanges with a host share one connection, a connection the
// server closed is replaced without the caller noticing, and a new connection resumes the TLS
// session of the last one.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "net/http.h"
#include "net/http_request.h"
#include "net/winhttp_error.h"
#include "net_test_fixture.h"

namespace nettest {
namespace {

using namespace std::chrono_literals;
using testsupport::Behaviour;
using testsupport::RecordedRequest;

const std::string kCollectorPath = "/api/v1/prod/json";

std::vector<int> Connections(const std::vector<RecordedRequest>& requests) {
    std::vector<int> numbers;
    for (const RecordedRequest& r : requests)
        numbers.push_back(r.connection);
    return numbers;
}

class ConnectionTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        server.PutFile("live/a.json", "{\"a\": 1}");
        server.PutFile("live/b.json", "{\"b\": 2}");
    }

    // Two documents from the CDN, two records to the collector, then the CDN again.
    void Exchanges() {
        std::string out, answer;
        EXPECT_EQ(HttpGetText(out, 1, kCdn + "/live/", "a.json"), 0u);
        EXPECT_EQ(out, "{\"a\": 1}");
        EXPECT_EQ(PostActionLog(0, "{\"n\":1}", answer), 0u);
        EXPECT_EQ(HttpGetText(out, 1, kCdn + "/live/", "b.json"), 0u);
        EXPECT_EQ(out, "{\"b\": 2}");
        EXPECT_EQ(PostActionLog(0, "{\"n\":2}", answer), 0u);
        EXPECT_EQ(HttpGetText(out, 1, kCdn + "/live/", "a.json"), 0u);
    }

    std::vector<RecordedRequest> CdnRequests() const {
        std::vector<RecordedRequest> cdn;
        for (RecordedRequest& r : server.RequestsWithMethod("GET"))
            cdn.push_back(std::move(r));
        return cdn;
    }
};

TEST_F(ConnectionTest, KeptConnectionsGiveEachHostOneConnection) {
    {
        net::KeptConnections connections;
        net::KeptConnections inner;  // adds nothing
        Exchanges();
    }
    auto cdn = Connections(CdnRequests());
    auto collector = Connections(server.RequestsTo(kCollectorPath));
    ASSERT_EQ(cdn.size(), 3u);
    ASSERT_EQ(collector.size(), 2u);
    EXPECT_EQ(std::set<int>(cdn.begin(), cdn.end()).size(), 1u);
    EXPECT_EQ(collector[0], collector[1]);
    EXPECT_NE(cdn[0], collector[0]);
}

TEST_F(ConnectionTest, WithoutKeptConnectionsEachExchangeHasItsOwn) {
    Exchanges();
    auto all = Connections(server.Requests());
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), 5u);
}

// Kept connections belong to the thread that keeps them: another thread's exchanges with the
// same host come on a connection of their own.
TEST_F(ConnectionTest, EachThreadKeepsItsOwnConnections) {
    net::KeptConnections connections;
    std::string out;
    ASSERT_EQ(HttpGetText(out, 1, kCdn + "/live/", "a.json"), 0u);
    std::thread other([] {
        net::KeptConnections its;
        std::string text;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(HttpGetText(text, 1, kCdn + "/live/", "b.json"), 0u);
    });
    other.join();
    ASSERT_EQ(HttpGetText(out, 1, kCdn + "/live/", "a.json"), 0u);
    auto numbers = Connections(server.Requests());
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers[0], numbers[3]);
    EXPECT_EQ(numbers[1], numbers[2]);
    EXPECT_NE(numbers[0], numbers[1]);
}

// A server that closes each connection after its answer: every exchange still succeeds, each on
// a new connection that resumes the TLS session instead of a full handshake.
TEST_F(ConnectionTest, ServerClosingBetweenRequestsChangesNothing) {
    Behaviour closing;
    closing.closeAfterAnswer = true;
    server.SetBehaviour("/live/a.json", closing);
    server.SetBehaviour("/live/b.json", closing);
    server.SetBehaviour(kCollectorPath, closing);
    {
        net::KeptConnections connections;
        Exchanges();
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    std::set<int> numbers;
    for (const RecordedRequest& r : requests)
        numbers.insert(r.connection);
    EXPECT_EQ(numbers.size(), 5u);
    auto cdn = CdnRequests();
    auto collector = server.RequestsTo(kCollectorPath);
    EXPECT_FALSE(cdn[0].tlsResumed);
    EXPECT_TRUE(cdn[1].tlsResumed);
    EXPECT_TRUE(cdn[2].tlsResumed);
    EXPECT_TRUE(collector[1].tlsResumed);
    EXPECT_EQ(collector[1].body, "{\"n\":2}");
}

// A size query leaves its connection unusable (its body is never read); the download that
// follows comes on a new connection with the session resumed.
TEST_F(ConnectionTest, DownloadAfterSizeQueryResumesTheSession) {
    server.PutFile("live/f.bin", std::string(100000, 'f'));
    net::KeptConnections connections;
    ASSERT_EQ(DownloadFile(0, kCdn + "/live/", "f.bin", Local("f.bin"), 0), 0u);
    auto requests = server.RequestsTo("/live/f.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].Header("Range").value_or("").empty());
    EXPECT_TRUE(requests[1].tlsResumed);
}

// The exchange on a replaced connection keeps its time limit: the trickle, which would take
// about 15 s, ends with the time-out code.
TEST_F(ConnectionTest, ReplacedConnectionKeepsTheTimeLimit) {
    struct ShortLimit {
        ShortLimit() {
            net::ExchangeLimits limits;
            limits.whole = 1500ms;
            net::SetExchangeLimits(limits);
        }
        ~ShortLimit() { net::SetExchangeLimits(net::ExchangeLimits{}); }
    } shortLimit;
    Behaviour closing;
    closing.closeAfterAnswer = true;
    server.SetBehaviour("/live/a.json", closing);
    Behaviour trickle;
    trickle.trickleBytes = 1;
    trickle.trickleEveryMs = 100;
    server.SetBehaviour("/live/b.json", trickle);

    net::KeptConnections connections;
    std::string out;
    ASSERT_EQ(HttpGetText(out, 1, kCdn + "/live/", "a.json"), 0u);
    EXPECT_EQ(HttpGetText(out, 1, kCdn + "/live/", "b.json"), net::kErrorWinHttpTimeout);
}

}  // namespace
}  // namespace nettest
