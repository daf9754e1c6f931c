/*
 * Makes and removes private temporary folders and holds the file helpers of the test support code.
 * TempDir draws random names until create_directory makes a new folder. Paths travel as UTF-8
 * std::string and become std::filesystem::path only through Utf8Path, so non-ASCII names are not
 * read in a local code page.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    // sizeof counts the closing NUL, so the highest index is sizeof - 2: 36 characters give
    // indexes 0 to 35.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(10, ' ');
    for (char& c : suffix)
        c = kLetters[pick(source)];
    return suffix;
}

}  // namespace

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false without an error when the name exists, and only that case
    // tries again; a real error throws at once, and 100 taken names end the search.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("quendle-test-" + RandomSuffix());
        std::error_code error;
        // Only a folder this call made is ours; an existing name is someone else's.
        if (fs::create_directory(candidate, error)) {
            // replace sets exactly owner read, write and execute (0700), whatever the umask left.
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
            path_ = PathUtf8(candidate);
            return;
        }
        if (error)
            throw std::runtime_error("cannot make a temporary folder: " + error.message());
    }
    throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are swallowed because a destructor must not throw; a folder that cannot be removed
    // stays behind.
    fs::remove_all(Utf8Path(path_), ignored);
}

fs::path Utf8Path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string PathUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

void WriteFile(const std::string& path, const std::string& content) {
    // Parent folders are made first, so any nested path can be written; the stream is checked
    // after the write, so a failed open or write both throw.
    fs::create_directories(Utf8Path(path).parent_path());
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::ostringstream text;
    // Nothing signals failure here: a file that cannot be opened reads as "".
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path) {
    return fs::exists(Utf8Path(path));
}

}  // namespace testsupport
