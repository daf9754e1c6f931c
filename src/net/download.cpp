#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "net/download_progress.h"
#include "net/http.h"
#include "net/http_request.h"
#include "platform/process.h"
#include "platform/win32_error.h"

namespace {

constexpr int kAttempts = 4;  // the first over HTTPS, the others over HTTP
constexpr uint32_t kDeleteRetryDelayMs = 100;

// The local file of one attempt, written from the position where it ends.
class LocalFile {
public:
    LocalFile() = default;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile() {
        if (fd_ >= 0)
            close(fd_);
    }

    // Opens or creates the file; `fresh` drops what it held. 0, or the system error.
    uint32_t Open(const std::string& path, bool fresh) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
        struct stat status;
        if (fd_ < 0 || fstat(fd_, &status) != 0 || lseek(fd_, 0, SEEK_END) < 0)
            return platform::Win32ErrorFromErrno(errno);
        size_ = static_cast<uint64_t>(status.st_size);
        return 0;
    }
    uint64_t size() const { return size_; }

    uint32_t Append(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return platform::Win32ErrorFromErrno(n < 0 ? errno : ENOSPC);
            data.remove_prefix(static_cast<size_t>(n));
            size_ += static_cast<uint64_t>(n);
        }
        return 0;
    }

    uint32_t Restart() {
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) < 0)
            return platform::Win32ErrorFromErrno(errno);
        size_ = 0;
        return 0;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

struct Download {
    int resumeExisting;
    const std::string& hostPath;
    const std::string& pathSuffix;
    const std::string& localPath;
    uint64_t expectedSize;
};

// Deletes an old copy; a program that keeps it from being deleted is ended first.
void DeleteOldFile(const std::string& path) {
    if (unlink(path.c_str()) == 0 ||
        platform::Win32ErrorFromErrno(errno) != platform::kErrorAccessDenied) {
        return;
    }
    TerminateProcessByImageName(path);
    platform::Sleep(kDeleteRetryDelayMs);
    unlink(path.c_str());
}

std::string RangeHeader(uint64_t written, uint64_t expectedSize) {
    const uint64_t last = written == expectedSize ? expectedSize : expectedSize - 1;
    char header[128];
    std::snprintf(header, sizeof header, "Range:bytes=%" PRIu64 "-%" PRIu64, written, last);
    return header;
}

// Transfers what the local file lacks over one exchange.
HttpResult Transfer(Download& d, int attempt, LocalFile& file) {
    net::RequestSettings settings = net::NoCacheGet(attempt == 0, d.hostPath, d.pathSuffix);
    settings.headers.insert(settings.headers.begin(), RangeHeader(file.size(), d.expectedSize));

    uint32_t fileError = 0;
    bool firstPiece = true;
    net::Exchange exchange =
        net::PerformRequest(settings, [&](long status, std::string_view piece) {
            // A 200 to a request past byte 0 carries the whole file, never the rest.
            if (std::exchange(firstPiece, false) && status == 200 && file.size() > 0)
                fileError = file.Restart();
            if (fileError != 0 || file.size() >= d.expectedSize)
                return false;
            fileError = file.Append(piece);
            net::NotifyDownloadProgress(file.size(), d.expectedSize);
            return fileError == 0 && file.size() < d.expectedSize;
        });
    if (fileError != 0)
        return fileError;
    if (exchange.brokenInBody) {
        net::TraceBrokenBody(exchange, false);
    } else if (exchange.result != 0) {
        return exchange.result;
    }
    return file.size() == d.expectedSize ? 0 : 1;
}

HttpResult Attempt(Download& d, int attempt) {
    if (d.expectedSize == 0) {
        uint64_t size = 0;
        HttpResult result =
            QueryRemoteFileSize(size, attempt == 0 ? 1 : 0, d.hostPath, d.pathSuffix);
        if (result != 0)
            return result;
        d.expectedSize = size;
    }
    EnsureDirectoryPath(d.localPath);
    if (d.resumeExisting == 0)
        DeleteOldFile(d.localPath);
    LocalFile file;
    // Starting afresh also empties a file that survived its deletion.
    if (uint32_t error = file.Open(d.localPath, d.resumeExisting == 0)) {
        return error;
    }
    return Transfer(d, attempt, file);
}

}  // namespace

HttpResult DownloadFile(int resumeExisting, const std::string& hostPath,
                        const std::string& pathSuffix, const std::string& localPath,
                        uint64_t expectedSize) {
    return net::Guarded([&]() -> HttpResult {
        Download d{resumeExisting, hostPath, pathSuffix, localPath, expectedSize};
        HttpResult result = 1;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            result = Attempt(d, attempt);
            if (result == 0)
                return 0;
        }
        return result;
    });
}
