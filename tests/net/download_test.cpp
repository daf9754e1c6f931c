/*
 * Checks DownloadFile against a fixture server: which requests it sends, what it returns and
 * prints, and what it leaves under the local name and its ".part" sibling. The table-driven test
 * runs each Scenario in turn. Before each call it resets the server's records and behaviours, the
 * plain-HTTP setting and both local files. After the call it compares the recorded (scheme, Range)
 * pairs with the expected list. Later tests plant links, pipes, folders and files owned by another
 * user at the sibling's or the file's own name, and check that nothing outside the download
 * changes. The last tests cover an empty file, folder creation and a local path that cannot be
 * created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "net/http.h"
#include "net/winhttp_error.h"
#include "net_test_fixture.h"
#include "platform/deployment.h"
#include "platform/win32_error.h"

namespace nettest {
namespace {

using testsupport::Behaviour;
using testsupport::FixtureServer;

// The i / 26 term shifts the letter cycle every 26 bytes, so a wrong offset in a resumed download
// shows up in the content. For example, i = 0 gives 'a' and i = 1 gives 'h', while i = 26 gives
// (182 + 1) % 26 = 1, which is 'b' rather than the 'a' a plain cycle would repeat.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return data;
}

// 1000 bytes, which is why a whole-file request in the scenarios reads bytes=0-999.
const std::string kData = Pattern(1000);

// One request as the server recorded it; the defaulted == lets EXPECT_EQ compare whole vectors of
// them.
struct Sent {
    std::string scheme;
    std::string range;  // "" for the size query
    bool operator==(const Sent&) const = default;
};

// Lets gtest print a Sent when a comparison of vectors fails.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << s.scheme << " [" << s.range << "]";
}

// Builds a Behaviour from a filler so a scenario can set a few fields inline and leave the rest at
// their defaults.
Behaviour Rule(std::function<void(Behaviour&)> fill) {
    Behaviour b;
    fill(b);
    return b;
}

// One DownloadFile call: its inputs (behaviour, resume flag, known size, files present before) and
// its expected outputs. Designated initializers must follow the declaration order, and any field
// left out keeps its default, so an omitted result expects 0.
struct Scenario {
    std::string name{};
    std::optional<Behaviour> behaviour{};
    int resume = 0;
    uint64_t expectedSize = 0;
    std::optional<std::string> localBefore{};  // under the file's own name
    std::optional<std::string> partBefore{};   // under the sibling it grows in
    // 0 on success; otherwise an HTTP status such as 404, an error code, or 1 in the
    // always-short-body scenario.
    HttpResult result = 0;
    std::vector<Sent> sent{};
    // Under the file's own name afterwards; nullopt: nothing is there.
    std::optional<std::string> localAfter{};
    // The exact text expected on stdout; empty means nothing may be printed.
    std::string trace{};
    bool partLeft = false;   // the sibling is still there afterwards
    bool plainHttp = false;  // the deployment allows plain HTTP after the first attempt
};

class DownloadTest : public NetTest {
protected:
    // Copies the installed deployment and changes only this flag, so the host routing set by
    // NetTest::SetUp is kept.
    void AllowPlainHttp(bool allow) {
        platform::Deployment deployment = platform::CurrentDeployment();
        deployment.plainHttpDownloads = allow;
        platform::InstallDeployment(deployment);
    }
};

TEST_F(DownloadTest, AttemptsResumeRestartAndStayOnHttps) {
    // A size query carries no Range header, so its recorded range is "".
    const Sent query{"https", ""}, httpQuery{"http", ""};
    const Sent whole{"https", "bytes=0-999"}, httpWhole{"http", "bytes=0-999"};
    // Printed once per attempt whose body breaks off, so the trace repeats it once for every
    // broken attempt.
    const std::string broken = "Http read data error. 12030";
    auto rule = [](std::function<void(Behaviour&)> fill) { return Rule(std::move(fill)); };
    // Fails only requests made over https, so a scenario that allows plain HTTP sees its http
    // request succeed.
    const auto https500 = rule([](Behaviour& b) { b.status = 500, b.scheme = "https"; });
    // Cuts only the first answer after 400 bytes (times = 1); a resuming retry therefore asks for
    // bytes=400-999.
    const auto brokenOnce = rule([](Behaviour& b) { b.truncateAfter = 400, b.times = 1; });
    // The first 1000 bytes of the endless body that the server is expected to send: a repeating
    // run of sixteen characters.
    const std::string endlessStart = [] {
        std::string bytes;
        for (int i = 0; i < 1000; ++i)
            bytes.push_back("0123456789abcdef"[i % 16]);
        return bytes;
    }();
    // With expectedSize 0, a size query precedes the transfer; with 1000, it is skipped. Each
    // failing scenario expects four identical requests. A 200 answer to a ranged request counts as
    // success, and a 416 answer for a complete sibling fails while keeping the sibling.
    const Scenario scenarios[] = {
        {.name = "new file", .sent = {query, whole}, .localAfter = kData},
        {.name = "known size skips the query",
         .expectedSize = 1000,
         .sent = {whole},
         .localAfter = kData},
        {.name = "200 to a range is taken like 206",
         .behaviour = rule([](Behaviour& b) { b.ignoreRange = true; }),
         .sent = {query, whole},
         .localAfter = kData},
        {.name = "old file replaced",
         .localBefore = std::string(3000, 'o'),
         .sent = {query, whole},
         .localAfter = kData},
        {.name = "a stale sibling is dropped when not resuming",
         .partBefore = std::string(300, 'o'),
         .sent = {query, whole},
         .localAfter = kData},
        {.name = "no Content-Length",
         .behaviour = rule([](Behaviour& b) { b.noContentLength = true; }),
         .result = net::kErrorWinHttpHeaderNotFound,
         .sent = {query, query, query, query}},
        {.name = "404 everywhere",
         .behaviour = rule([](Behaviour& b) { b.status = 404; }),
         .result = 404,
         .sent = {query, query, query, query}},
        {.name = "size query over HTTPS refused: no plain HTTP",
         .behaviour = https500,
         .result = 500,
         .sent = {query, query, query, query}},
        {.name = "size query over HTTPS refused: plain HTTP allowed",
         .behaviour = https500,
         .sent = {query, httpQuery, httpWhole},
         .localAfter = kData,
         .plainHttp = true},
        {.name = "transfer over HTTPS refused: no plain HTTP",
         .behaviour = https500,
         .expectedSize = 1000,
         .result = 500,
         .sent = {whole, whole, whole, whole}},
        {.name = "transfer over HTTPS refused: plain HTTP allowed",
         .behaviour = https500,
         .expectedSize = 1000,
         .sent = {whole, httpWhole},
         .localAfter = kData,
         .plainHttp = true},
        {.name = "body broken off, next attempt starts over",
         .behaviour = brokenOnce,
         .expectedSize = 1000,
         .sent = {whole, whole},
         .localAfter = kData,
         .trace = broken},
        {.name = "body broken off, next attempt resumes",
         .behaviour = brokenOnce,
         .resume = 1,
         .expectedSize = 1000,
         .sent = {whole, {"https", "bytes=400-999"}},
         .localAfter = kData,
         .trace = broken},
        {.name = "body always short leaves nothing behind",
         .behaviour = rule([](Behaviour& b) { b.truncateAfter = 400; }),
         .expectedSize = 1000,
         .localBefore = std::string(300, 'o'),
         .result = 1,
         .sent = {whole, whole, whole, whole},
         .trace = broken + broken + broken + broken},
        {.name = "resume a partial sibling",
         .resume = 1,
         .expectedSize = 1000,
         .partBefore = kData.substr(0, 300),
         .sent = {{"https", "bytes=300-999"}},
         .localAfter = kData},
        {.name = "whole file to a resumed request restarts at 0",
         .behaviour = rule([](Behaviour& b) { b.ignoreRange = true; }),
         .resume = 1,
         .expectedSize = 1000,
         .partBefore = kData.substr(0, 300),
         .sent = {{"https", "bytes=300-999"}},
         .localAfter = kData},
        {.name = "a sibling longer than the file starts over",
         .resume = 1,
         .expectedSize = 1000,
         .partBefore = std::string(1500, 'o'),
         .sent = {whole},
         .localAfter = kData},
        {.name = "complete sibling gets 416 and is kept for the next call",
         .resume = 1,
         .expectedSize = 1000,
         .partBefore = kData,
         .result = 416,
         .sent = {{"https", "bytes=1000-1000"},
                  {"https", "bytes=1000-1000"},
                  {"https", "bytes=1000-1000"},
                  {"https", "bytes=1000-1000"}},
         .partLeft = true},
        {.name = "an endless body is cut at the size learned",
         .behaviour = rule([](Behaviour& b) { b.endlessBody = true; }),
         .expectedSize = 1000,
         .sent = {whole},
         .localAfter = endlessStart},
        {.name = "a size beyond the free space is refused before writing",
         .behaviour = rule([](Behaviour& b) {
             // The huge announced length must be refused from the headers alone: only the size
             // query is sent, and no file is left.
             b.endlessBody = true;
             b.headers = {{"Content-Length", "1000000000000000"}};
         }),
         .result = platform::kErrorDiskFull,
         .sent = {query}},
    };
    // The file is published once; each scenario changes only the behaviour at its path.
    server.PutFile("live/f.bin", kData);
    for (const Scenario& s : scenarios) {
        // Clears the records and behaviours so one scenario's requests or one-shot behaviour do
        // not carry over into the next.
        server.ClearRequests();
        server.ClearBehaviours();
        AllowPlainHttp(s.plainHttp);
        if (s.behaviour)
            server.SetBehaviour("/live/f.bin", *s.behaviour);
        // The sibling is the local name plus ".part". Both files are removed first so a previous
        // scenario's leftovers do not become resume input.
        const std::string local = Local("f.bin");
        const std::string part = local + ".part";
        std::remove(local.c_str());
        std::remove(part.c_str());
        if (s.localBefore)
            testsupport::WriteFile(local, *s.localBefore);
        if (s.partBefore)
            testsupport::WriteFile(part, *s.partBefore);

        // Captures stdout so the printed trace can be compared exactly.
        testing::internal::CaptureStdout();
        HttpResult result = DownloadFile(s.resume, kCdn + "/live/", "f.bin", local, s.expectedSize);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.trace) << s.name;
        EXPECT_EQ(result, s.result) << s.name;
        std::vector<Sent> sent;
        // Every request must target the file; a missing Range header is recorded as "".
        for (const testsupport::RecordedRequest& r : server.Requests()) {
            EXPECT_EQ(r.path, "/live/f.bin") << s.name;
            sent.push_back({r.scheme, r.Header("Range").value_or("")});
        }
        EXPECT_EQ(sent, s.sent) << s.name;
        // If no content is expected, the file must be absent, not merely empty.
        if (s.localAfter) {
            EXPECT_TRUE(testsupport::ReadFile(local) == *s.localAfter) << s.name;
        } else {
            EXPECT_FALSE(testsupport::FileExists(local)) << s.name;
        }
        // The sibling may survive only where partLeft is set, which is the 416 scenario.
        EXPECT_EQ(testsupport::FileExists(part), s.partLeft) << s.name;
    }
}

// Whatever sits at the sibling's name is never written through or into: it is removed and the
// download starts afresh, whether asked to resume or not. Only a folder there stops it.
TEST_F(DownloadTest, NeverWritesThroughWhatSitsAtTheSiblingsName) {
    // plant creates something at the sibling path; needsRoot cases run only as root, because chown
    // to another user needs it.
    struct Case {
        const char* name;
        std::function<void(const std::string& part)> plant;
        bool needsRoot = false;
    };
    // A user id other than the test's, used as the owner of the planted sibling.
    constexpr uid_t kOtherUser = 65534;
    // The file the planted links point at; its text must still be "keep me" after the download.
    const std::string victim = Local("victim.txt");
    // The hard link shares the victim's inode, so any write into the sibling would change the
    // victim.
    const Case cases[] = {
        {"symbolic link",
         [&](const std::string& part) { ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0); }},
        {"dangling symbolic link",
         [&](const std::string& part) {
             ASSERT_EQ(symlink(Local("nowhere").c_str(), part.c_str()), 0);
         }},
        {"named pipe", [](const std::string& part) { ASSERT_EQ(mkfifo(part.c_str(), 0600), 0); }},
        {"hard link",
         [&](const std::string& part) { ASSERT_EQ(link(victim.c_str(), part.c_str()), 0); }},
        {"another user's file",
         [](const std::string& part) {
             testsupport::WriteFile(part, kData.substr(0, 300));
             ASSERT_EQ(chown(part.c_str(), kOtherUser, kOtherUser), 0);
         },
         true},
    };
    server.PutFile("f.bin", kData);
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0)
            continue;
        // Each planted case runs both without and with resume, since both must discard what is
        // planted.
        for (int resume : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (resume != 0 ? ", resumed" : ""));
            // A fresh folder per run, so the previous run's planted entry and finished file are
            // gone.
            testsupport::TempDir folder;
            const std::string local = folder / "f.bin";
            testsupport::WriteFile(victim, "keep me");
            c.plant(local + ".part");

            // A known size of 1000 skips the size query; the call must still succeed.
            EXPECT_EQ(DownloadFile(resume, kCdn + "/", "f.bin", local, 1000), 0u);

            EXPECT_TRUE(testsupport::ReadFile(local) == kData);
            // One link and our own uid show the result is a new file, not the hard-linked victim
            // or the other user's file.
            struct stat st = {};
            EXPECT_EQ(stat(local.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
            // Writing through the dangling link would have created its target.
            EXPECT_FALSE(testsupport::FileExists(Local("nowhere")));
        }
    }
}

// A folder at the sibling's name is not removed: the call fails with access denied before sending
// anything, and no file appears.
TEST_F(DownloadTest, AFolderAtTheSiblingsNameIsRefused) {
    server.PutFile("f.bin", kData);
    testsupport::TempDir folder;
    const std::string local = folder / "f.bin";
    ASSERT_EQ(mkdir((local + ".part").c_str(), 0700), 0);
    EXPECT_EQ(DownloadFile(0, kCdn + "/", "f.bin", local, 1000), platform::kErrorAccessDenied);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(testsupport::FileExists(local));
}

// A link planted under the file's own name is replaced by the file, never written through.
TEST_F(DownloadTest, ReplacesASymbolicLinkUnderTheFileName) {
    server.PutFile("f.bin", kData);
    const std::string victim = Local("victim.txt");
    testsupport::WriteFile(victim, "keep me");
    for (int resume : {0, 1}) {
        const std::string local = Local("f" + std::to_string(resume) + ".bin");
        ASSERT_EQ(symlink(victim.c_str(), local.c_str()), 0);
        EXPECT_EQ(DownloadFile(resume, kCdn + "/", "f.bin", local, 0), 0u) << resume;
        struct stat st;
        // lstat, not stat, so a link that survived would be seen as a link rather than as its
        // target.
        ASSERT_EQ(lstat(local.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << resume;
        EXPECT_TRUE(testsupport::ReadFile(local) == kData) << resume;
    }
    EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
}

// With size 0 unknown, the first request is the size query; the transfer that follows asks for
// bytes=0-0 even though the file is empty.
TEST_F(DownloadTest, EmptyFileAsksForByteZeroAndSucceeds) {
    server.PutFile("empty.bin", "");
    ASSERT_EQ(DownloadFile(0, kCdn + "/", "empty.bin", Local("empty.bin"), 0), 0u);
    EXPECT_TRUE(testsupport::FileExists(Local("empty.bin")));
    EXPECT_EQ(testsupport::ReadFile(Local("empty.bin")), "");
    EXPECT_EQ(server.Requests().at(1).Header("Range"), "bytes=0-0");
}

TEST_F(DownloadTest, CreatesTheFoldersOfTheLocalPath) {
    // Over three mebibytes plus 17 bytes, so the file is far larger than kData and its length is
    // not a round number.
    const std::string big = Pattern(3 * 1024 * 1024 + 17);
    server.PutFile("games/mygame/Game.exe", big);
    // None of the install folders exist yet; DownloadFile must create them.
    const std::string local = Local("install/Games/MyGame/Game.exe");
    ASSERT_EQ(DownloadFile(0, kCdn + "/games/mygame/", "Game.exe", local, 0), 0u);
    EXPECT_TRUE(testsupport::ReadFile(local) == big);
}

// A regular file sits where a folder of the local path should be, so creating the path fails with
// path-not-found.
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
