// Stands in for games, installers and the loading window: appends one JSON line describing how
// it was started to $QUENDLE_FAKE_GAME_LOG (else to "<its own path>.log").
// With QUENDLE_FAKE_GAME_OUTLIVE=1 it first waits (up to 30 s) until the starter that started
// it has ended (at once when it already has), so the line proves that it kept running after its
// starter.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string OwnPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "fake_game";
}

std::string LinkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// Descriptor number -> what it refers to, as open at start.
nlohmann::json OpenDescriptors() {
    nlohmann::json fds = nlohmann::json::object();
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        fds[entry->d_name] = LinkTarget(std::string("/proc/self/fd/") + entry->d_name);
    }
    closedir(dir);
    return fds;
}

// Whether `parent` is still the starter that started this program: once the starter has ended,
// the program's parent is whoever adopted it.
bool IsStarter(pid_t parent) {
    std::ifstream comm("/proc/" + std::to_string(parent) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.rfind("quendlegamesta", 0) == 0;
}

bool WaitForParentToEnd(pid_t parent) {
    for (int i = 0; i < 3000; ++i) {
        if (getppid() != parent)
            return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::json record;
    record["argv"] = std::vector<std::string>(argv, argv + argc);
    char cwd[PATH_MAX];
    record["cwd"] = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    record["sessionLeader"] = getsid(0) == getpid();
    record["fds"] = OpenDescriptors();
    // Whether a file was there the moment the program started (a marker of what came before).
    const char* marker = std::getenv("QUENDLE_FAKE_GAME_MARKER");
    if (marker != nullptr && marker[0] != '\0')
        record["markerPresent"] = access(marker, F_OK) == 0;
    const char* outlive = std::getenv("QUENDLE_FAKE_GAME_OUTLIVE");
    if (outlive != nullptr && std::string(outlive) == "1") {
        const pid_t parent = getppid();
        record["outlivedStarter"] = !IsStarter(parent) || WaitForParentToEnd(parent);
    }

    const char* named = std::getenv("QUENDLE_FAKE_GAME_LOG");
    const std::string log = named != nullptr && named[0] != '\0' ? named : OwnPath() + ".log";
    std::ofstream out(log, std::ios::app);
    out << record.dump() << "\n";
    return out ? 0 : 1;
}
