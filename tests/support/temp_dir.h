#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder, only for its owner, in the system's temporary folder ($TMPDIR or /tmp; the
// user's temporary folder on Windows), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A path given in UTF-8, as the system's own path type; and back.
std::filesystem::path Utf8Path(const std::string& path);
std::string PathUtf8(const std::filesystem::path& path);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace testsupport
