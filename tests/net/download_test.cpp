#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "net/http.h"
#include "net/winhttp_error.h"
#include "net_test_fixture.h"
#include "platform/win32_error.h"

namespace nettest {
namespace {

using testsupport::Behaviour;
using testsupport::FixtureServer;

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return data;
}

const std::string kData = Pattern(1000);

struct Sent {
    std::string scheme;
    std::string range;  // "" for the size query
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << s.scheme << " [" << s.range << "]";
}

Behaviour Rule(std::function<void(Behaviour&)> fill) {
    Behaviour b;
    fill(b);
    return b;
}

struct Scenario {
    std::string name;
    std::optional<Behaviour> behaviour;
    int resume = 0;
    uint64_t expectedSize = 0;
    std::optional<std::string> localBefore;
    HttpResult result = 0;
    std::vector<Sent> sent;
    std::optional<std::string> localAfter;  // nullopt: the content does not matter
    std::string trace;
};

class DownloadTest : public NetTest {};

TEST_F(DownloadTest, AttemptsFallBackResumeAndRestart) {
    const Sent query{"https", ""}, httpQuery{"http", ""};
    const Sent whole{"https", "bytes=0-999"}, httpWhole{"http", "bytes=0-999"};
    const std::string broken = "Http read data error. 12030";
    const Scenario scenarios[] = {
        {"new file", {}, 0, 0, {}, 0, {query, whole}, kData, ""},
        {"known size skips the query", {}, 0, 1000, {}, 0, {whole}, kData, ""},
        {"200 to a range is taken like 206",
         Rule([](Behaviour& b) { b.ignoreRange = true; }),
         0,
         0,
         {},
         0,
         {query, whole},
         kData,
         ""},
        {"old file replaced", {}, 0, 0, std::string(3000, 'o'), 0, {query, whole}, kData, ""},
        {"no Content-Length",
         Rule([](Behaviour& b) { b.noContentLength = true; }),
         0,
         0,
         {},
         net::kErrorWinHttpHeaderNotFound,
         {query, httpQuery, httpQuery, httpQuery},
         {},
         ""},
        {"404 everywhere",
         Rule([](Behaviour& b) { b.status = 404; }),
         0,
         0,
         {},
         404,
         {query, httpQuery, httpQuery, httpQuery},
         {},
         ""},
        {"size query over HTTPS refused",
         Rule([](Behaviour& b) { b.status = 500, b.scheme = "https"; }),
         0,
         0,
         {},
         0,
         {query, httpQuery, httpWhole},
         kData,
         ""},
        {"transfer over HTTPS refused",
         Rule([](Behaviour& b) { b.status = 500, b.scheme = "https"; }),
         0,
         1000,
         {},
         0,
         {whole, httpWhole},
         kData,
         ""},
        {"body broken off, next attempt starts over",
         Rule([](Behaviour& b) { b.truncateAfter = 400, b.times = 1; }),
         0,
         1000,
         {},
         0,
         {whole, httpWhole},
         kData,
         broken},
        {"body broken off, next attempt resumes",
         Rule([](Behaviour& b) { b.truncateAfter = 400, b.times = 1; }),
         1,
         1000,
         {},
         0,
         {whole, {"http", "bytes=400-999"}},
         kData,
         broken},
        {"body always short",
         Rule([](Behaviour& b) { b.truncateAfter = 400; }),
         0,
         1000,
         {},
         1,
         {whole, httpWhole, httpWhole, httpWhole},
         kData.substr(0, 400),
         broken + broken + broken + broken},
        {"resume a partial file",
         {},
         1,
         1000,
         kData.substr(0, 300),
         0,
         {{"https", "bytes=300-999"}},
         kData,
         ""},
        {"whole file to a resumed request restarts at 0",
         Rule([](Behaviour& b) { b.ignoreRange = true; }),
         1,
         1000,
         kData.substr(0, 300),
         0,
         {{"https", "bytes=300-999"}},
         kData,
         ""},
        {"complete file gets 416",
         {},
         1,
         1000,
         kData,
         416,
         {{"https", "bytes=1000-1000"},
          {"http", "bytes=1000-1000"},
          {"http", "bytes=1000-1000"},
          {"http", "bytes=1000-1000"}},
         kData,
         ""},
    };
    server.PutFile("live/f.bin", kData);
    for (const Scenario& s : scenarios) {
        server.ClearRequests();
        server.ClearBehaviours();
        if (s.behaviour)
            server.SetBehaviour("/live/f.bin", *s.behaviour);
        const std::string local = Local("f.bin");
        std::remove(local.c_str());
        if (s.localBefore)
            testsupport::WriteFile(local, *s.localBefore);

        testing::internal::CaptureStdout();
        HttpResult result = DownloadFile(s.resume, kCdn + "/live/", "f.bin", local, s.expectedSize);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.trace) << s.name;
        EXPECT_EQ(result, s.result) << s.name;
        std::vector<Sent> sent;
        for (const testsupport::RecordedRequest& r : server.Requests()) {
            EXPECT_EQ(r.path, "/live/f.bin") << s.name;
            sent.push_back({r.scheme, r.Header("Range").value_or("")});
        }
        EXPECT_EQ(sent, s.sent) << s.name;
        if (s.localAfter) {
            EXPECT_EQ(testsupport::ReadFile(local), *s.localAfter) << s.name;
        }
    }
}

TEST_F(DownloadTest, EmptyFileAsksForByteZeroAndSucceeds) {
    server.PutFile("empty.bin", "");
    ASSERT_EQ(DownloadFile(0, kCdn + "/", "empty.bin", Local("empty.bin"), 0), 0u);
    EXPECT_TRUE(testsupport::FileExists(Local("empty.bin")));
    EXPECT_EQ(testsupport::ReadFile(Local("empty.bin")), "");
    EXPECT_EQ(server.Requests().at(1).Header("Range"), "bytes=0-0");
}

TEST_F(DownloadTest, CreatesTheFoldersOfTheLocalPath) {
    const std::string big = Pattern(3 * 1024 * 1024 + 17);
    server.PutFile("games/mygame/Game.exe", big);
    const std::string local = Local("install/Games/MyGame/Game.exe");
    ASSERT_EQ(DownloadFile(0, kCdn + "/games/mygame/", "Game.exe", local, 0), 0u);
    EXPECT_TRUE(testsupport::ReadFile(local) == big);
}

TEST_F(DownloadTest, ALocalFileThatCannotBeCreatedFailsEveryAttempt) {
    server.PutFile("f.bin", kData);
    testsupport::WriteFile(Local("blocker"), "a file where a folder should be");
    EXPECT_EQ(DownloadFile(0, kCdn, "f.bin", Local("blocker/f.bin"), 0),
              platform::kErrorPathNotFound);
    // One size query, and no transfer: the file was never opened.
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace nettest
