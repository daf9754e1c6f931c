// Runs of the real starter in which another user tries to change what a deployment's files and
// folders hold after start-up has checked them: the trust anchors of the connections and the
// registry store that names the game's folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "startflow/game_start_fixture.h"

using gamestart::MessageText;
using gamestart::Step;
using gamestart::Steps;
using nlohmann::json;

namespace {

constexpr const char* kUrl = "quendlegamestarter://mygame|real|bin\\Game.exe|ENC|m01|web|ch1";
constexpr const char* kInstanceLockName = "__ZP_STARTER__.lock";
// A user id that is not this process's: root can act as it.
constexpr uid_t kOtherUser = 65534;

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uid_t OwnerOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_uid : kOtherUser;
}

// Runs `steps` in a child process acting as another user; true when they all worked. The child
// only makes system calls: another thread may hold the allocator's lock at the fork.
bool AsAnotherUser(const std::function<bool()>& steps) {
    const pid_t child = fork();
    if (child == 0) {
        const bool done = setgroups(0, nullptr) == 0 &&
                          setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                          setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && steps();
        _exit(done ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Writes `text` to a new file at `path`, as the user this process acts as.
bool WriteNewFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Runs `run` on a thread of its own and calls `act` on this one as soon as the starter creates
// its instance lock in `runtimeFolder`: it has loaded its deployment by then, and exchanged
// nothing yet. False when the run ended without taking the lock.
bool ActAtInstanceLock(const std::string& runtimeFolder, const std::function<void()>& run,
                       const std::function<void()>& act) {
    const int watch = inotify_init1(IN_CLOEXEC);
    int done[2];
    if (watch < 0 || inotify_add_watch(watch, runtimeFolder.c_str(), IN_CREATE) < 0 ||
        pipe2(done, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot watch " << runtimeFolder;
        return false;
    }
    std::thread runner([&] {
        run();
        const char end = 0;
        (void)!write(done[1], &end, 1);
    });
    bool acted = false;
    bool ended = false;
    while (!acted && !ended) {
        pollfd ready[] = {{watch, POLLIN, 0}, {done[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll failed";
            break;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            alignas(inotify_event) char events[4096];
            const ssize_t size = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < size && !acted;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string(event->name) == kInstanceLockName) {
                    act();
                    acted = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        ended = ready[1].revents != 0;
    }
    runner.join();
    close(watch);
    close(done[0]);
    close(done[1]);
    return acted;
}

class TrustFiles : public gamestart::GameStartTest {
protected:
    // Acting as a second user needs root.
    static bool MayActAsAnotherUser() { return geteuid() == 0; }

    static const std::vector<Step>& AllStepsDone() {
        static const std::vector<Step> steps = {{"INIT"},      {"INSTALL"}, {"PATCH"},
                                                {"POSTPATCH"}, {"LAUNCH"},  {"DONE"}};
        return steps;
    }

    // What a run shows of a game start that found no install folder, with no installer to get.
    static std::vector<std::string> NotInstalled() { return {MessageText(21)}; }

    static std::string StoreText(const std::string& installFolder) {
        return json{{"Software\\Quendle\\mygame", {{"InstallPath", installFolder}}}}.dump();
    }
};

}  // namespace

// A registryDir below a sticky folder, not there yet: the starter makes it (0700) at start-up,
// before another user who waits for the run can make it and name their own game's folder. The
// folder is then the store of later runs.
TEST_F(TrustFiles, AMissingRegistryFolderIsMadeAtStartUpBeforeOthersCan) {
    if (!MayActAsAnotherUser())
        GTEST_SKIP() << "acting as a second user needs root";
    const std::string shared = dir_ / "shared";
    const std::string registry = shared + "/registry";
    const std::string store = registry + "/HKCU.json";
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 01777);
    chmod(dir_.path().c_str(), 0755);
    deployment_.registryDir = registry;
    SaveDeployment();
    block_["RegistryRoot"] = "hkcu";
    // The other user's program, and the store that would send the game start to it.
    InstallProgram("theirs/bin/Game.exe");
    const std::string theirs = StoreText(InstallFolder() + "/theirs");

    gamestart::StarterRun run;
    bool attacked = true;
    const bool acted = ActAtInstanceLock(
        dir_.RuntimeFolder(), [&] { run = Run(kUrl); },
        [&] {
            attacked = AsAnotherUser([&] {
                mkdir(registry.c_str(), 0755);
                return WriteNewFile(store, theirs);
            });
        });

    ASSERT_TRUE(acted) << run.process.err;
    EXPECT_FALSE(attacked);
    EXPECT_EQ(ModeOf(registry), 0700u);
    EXPECT_EQ(OwnerOf(registry), geteuid());
    EXPECT_EQ(run.messages, NotInstalled()) << run.process.err;

    testsupport::WriteFile(store, StoreText(InstallFolder()));
    InstallProgram("bin/Game.exe");
    auto used = Run(kUrl);
    EXPECT_EQ(used.steps, Steps(AllStepsDone())) << used.process.err;
}

// A registryDir that another user made first is theirs, whatever its mode: the starter stops.
TEST_F(TrustFiles, ARegistryFolderAnotherUserMadeFirstStopsTheStart) {
    if (!MayActAsAnotherUser())
        GTEST_SKIP() << "acting as a second user needs root";
    const std::string shared = dir_ / "shared";
    const std::string registry = shared + "/registry";
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 01777);
    chmod(dir_.path().c_str(), 0755);
    deployment_.registryDir = registry;
    SaveDeployment();
    InstallProgram("theirs/Game.exe");
    const std::string theirs = StoreText(InstallFolder() + "/theirs");
    ASSERT_TRUE(AsAnotherUser([&] {
        return mkdir(registry.c_str(), 0700) == 0 && WriteNewFile(registry + "/HKLM.json", theirs);
    }));

    auto run = Run(kUrl);

    EXPECT_EQ(run.process.exitCode, 2);
    EXPECT_EQ(run.process.err, "quendlegamestarter: deployment file " + dir_.DeploymentFile() +
                                   ": key \"registryDir\": names a file or folder that other users "
                                   "may change (it, or a folder above it, belongs to another user "
                                   "or is writable by group or others)\n");
    EXPECT_TRUE(server_.Requests().empty());
}

// caFile names a link in a folder others may write. The run trusts the anchors the link named at
// start-up: re-pointed afterwards to another CA, it lets no man in the middle with a certificate
// from that CA in, and the genuine hosts stay trusted.
TEST_F(TrustFiles, TheCaFileIsTheOneReadAtStartUp) {
    testsupport::FixtureServer::Options untrusted;
    untrusted.untrustedCertificate = true;
    testsupport::FixtureServer impostor(untrusted);
    const std::string anchors = dir_ / "anchors";
    const std::string links = dir_ / "links";
    std::filesystem::create_directories(anchors);
    std::filesystem::create_directories(links);
    chmod(links.c_str(), 0777);
    const std::string genuineCa = anchors + "/genuine.pem";
    const std::string impostorCa = anchors + "/impostor.pem";
    std::filesystem::copy_file(server_.caFile(), genuineCa);
    std::filesystem::copy_file(impostor.servedCaFile(), impostorCa);
    // The configuration and downloads come from the genuine hosts, while the telemetry host
    // leads to the man in the middle.
    deployment_.connectTo = server_.ConnectTo({deployment_.cdnHost, kDownloadHost});
    for (const std::string& entry : impostor.ConnectTo({deployment_.telemetryHost}))
        deployment_.connectTo.push_back(entry);
    deployment_.caFile = links + "/ca.pem";
    SaveDeployment();

    struct Case {
        const char* what;
        std::string atStartUp;
        std::string afterwards;  // "": left as it is
        bool genuineServed;
        bool impostorServed;
    } cases[] = {
        {"the genuine CA, then the impostor's", genuineCa, impostorCa, true, false},
        {"the impostor's CA from the start", impostorCa, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(links + "/ca.pem");
        std::filesystem::create_symlink(c.atStartUp, links + "/ca.pem");
        impostor.ClearRequests();

        gamestart::StarterRun run;
        const bool acted = ActAtInstanceLock(
            dir_.RuntimeFolder(), [&] { run = Run(kUrl); },
            [&] {
                if (c.afterwards.empty())
                    return;
                std::filesystem::create_symlink(c.afterwards, links + "/new.pem");
                std::filesystem::rename(links + "/new.pem", links + "/ca.pem");
            });

        ASSERT_TRUE(acted) << run.process.err;
        EXPECT_EQ(!server_.Requests().empty(), c.genuineServed);
        EXPECT_EQ(!impostor.Requests().empty(), c.impostorServed);
        // The next run makes it anew, which is what the watch waits for.
        std::filesystem::remove(dir_.RuntimeFolder() + "/" + kInstanceLockName);
    }
}

// A store file that group or others may write, or that another user owns, could name another
// user's folder: the game start reads it as no install folder and leaves the file alone.
TEST_F(TrustFiles, AStoreOthersMayChangeNamesNoInstallFolder) {
    struct Case {
        const char* what;
        void (*prepare)(const std::string& file);
        bool needsRoot;
    } cases[] = {
        {"writable by others", [](const std::string& file) { chmod(file.c_str(), 0646); }, false},
        {"writable by the group", [](const std::string& file) { chmod(file.c_str(), 0664); },
         false},
        {"of another user",
         [](const std::string& file) { ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0); },
         true},
    };
    InstallProgram("bin/Game.exe");
    const std::string store = dir_.RegistryFolder() + "/HKLM.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !MayActAsAnotherUser()) {
            std::cout << "skipped \"" << c.what
                      << "\": handing a file to another user needs root\n";
            continue;
        }
        std::filesystem::remove(store);
        testsupport::WriteFile(store, StoreText(InstallFolder()));
        c.prepare(store);

        auto run = Run(kUrl);

        EXPECT_EQ(run.messages, NotInstalled()) << run.process.err;
        EXPECT_NE(run.process.err.find("quendlegamestarter: registry store " + store +
                                       " may be changed by other users; ignored\n"),
                  std::string::npos)
            << run.process.err;
        EXPECT_EQ(testsupport::ReadFile(store), StoreText(InstallFolder()));
    }
}
