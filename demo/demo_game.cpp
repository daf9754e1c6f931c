// The demo's game: tells what it was started with, and what its level file holds, in
// "demo-game-output.txt" in its current folder (the starter makes that the install folder).
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string OwnPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "?";
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "?";
}

std::string FirstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) ? line : "(missing)";
}

}  // namespace

int main(int argc, char** argv) {
    std::ofstream out("demo-game-output.txt", std::ios::app);
    out << "Hello from the Quendle demo game!\n"
        << "  my program file:   " << OwnPath() << "\n"
        << "  my current folder: " << CurrentFolder() << "\n"
        << "  my arguments:     ";
    for (int i = 1; i < argc; ++i)
        out << " [" << argv[i] << "]";
    out << "\n  data/levels.txt:   " << FirstLineOf("data/levels.txt") << "\n";
    return out ? 0 : 1;
}
