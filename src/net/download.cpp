#include <cinttypes>
#include <cstdio>
#include <utility>

#include "net/download_progress.h"
#include "net/http.h"
#include "net/http_request.h"
#include "platform/deployment.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/win32_error.h"

namespace {

constexpr int kAttempts = 4;
constexpr uint32_t kDeleteRetryDelayMs = 100;
// The file grows under this sibling name and takes its own name only once complete, so a run
// that ends half-way never leaves a partial file that counts as present.
constexpr const char* kPartSuffix = ".part";

struct Download {
    int resumeExisting;
    const std::string& hostPath;
    const std::string& pathSuffix;
    // Where the file lands: `folderPart` beneath `base`, or the path `folderPart` without one.
    const platform::Folder* base;
    std::string folderPart;
    std::string leaf;
    std::string partLeaf;
    uint64_t expectedSize;
    // That folder, held open once found: no name below is looked up anywhere else.
    platform::Folder folder;
    // The file written, so that the one under the final name is known to be it.
    platform::FileIdentity written;
};

// Opens (making it when missing) the folder the file lands in.
uint32_t OpenFolder(Download& d) {
    if (d.folder.IsOpen())
        return 0;
    if (d.base != nullptr)
        return d.folder.OpenBeneath(*d.base, d.folderPart, true);
    EnsureDirectoryPath(platform::JoinPath(d.folderPart, "f"));
    return d.folder.Open(d.folderPart);
}

// The first attempt goes over HTTPS. Later ones do too, unless the deployment allows plain
// HTTP: whoever could answer those could choose the programs that get started.
bool UsesHttps(int attempt) {
    return attempt == 0 || !platform::CurrentDeployment().plainHttpDownloads;
}

// Deletes an old copy; a program that keeps it from being deleted is ended first.
void DeleteOldFile(const Download& d) {
    if (d.folder.RemoveFile(d.leaf) != platform::kErrorAccessDenied)
        return;
    TerminateProcessByImageName(d.folder.PathOf(d.leaf));
    platform::Sleep(kDeleteRetryDelayMs);
    d.folder.RemoveFile(d.leaf);
}

std::string RangeHeader(uint64_t written, uint64_t expectedSize) {
    const uint64_t last = written == expectedSize ? expectedSize : expectedSize - 1;
    char header[128];
    std::snprintf(header, sizeof header, "Range:bytes=%" PRIu64 "-%" PRIu64, written, last);
    return header;
}

// A failure of the local file, as opposed to one of the exchange.
struct FileFailure {
    uint32_t error;
};

// Transfers what the local file lacks over one exchange, never writing past the size learned.
HttpResult Transfer(Download& d, int attempt, platform::File& file, FileFailure& failure) {
    net::RequestSettings settings = net::NoCacheGet(UsesHttps(attempt), d.hostPath, d.pathSuffix);
    settings.headers.insert(settings.headers.begin(), RangeHeader(file.size(), d.expectedSize));
    settings.fileTransfer = true;

    bool firstPiece = true;
    net::Exchange exchange =
        net::PerformRequest(settings, [&](long status, std::string_view piece) {
            // A 200 to a request past byte 0 carries the whole file, never the rest.
            if (std::exchange(firstPiece, false) && status == 200 && file.size() > 0)
                failure.error = file.Restart();
            if (failure.error != 0 || file.size() >= d.expectedSize)
                return false;
            failure.error = file.Append(piece.substr(0, d.expectedSize - file.size()));
            net::NotifyDownloadProgress(file.size(), d.expectedSize);
            return failure.error == 0 && file.size() < d.expectedSize;
        });
    if (failure.error != 0)
        return failure.error;
    if (exchange.brokenInBody) {
        net::TraceBrokenBody(exchange, false);
        // Ended by the rate limit: the time-out, not a short body.
        if (exchange.tooSlow)
            return exchange.result;
    } else if (exchange.result != 0) {
        return exchange.result;
    }
    if (file.size() != d.expectedSize)
        return 1;
    // Complete: on the disk first, then under its own name.
    if ((failure.error = file.Flush()) != 0)
        return failure.error;
    d.written = file.Identity();
    file.Close();
    return failure.error = d.folder.RenameOver(d.partLeaf, d.leaf);
}

// Refuses a size the filesystem cannot hold before a byte of it is written.
uint32_t CheckSpace(const Download& d, const platform::File& file) {
    if (file.size() >= d.expectedSize)
        return 0;
    const std::optional<uint64_t> available = d.folder.AvailableSpace();
    if (available && *available < d.expectedSize - file.size())
        return platform::kErrorDiskFull;
    return 0;
}

HttpResult Attempt(Download& d, int attempt) {
    if (d.expectedSize == 0) {
        uint64_t size = 0;
        HttpResult result =
            QueryRemoteFileSize(size, UsesHttps(attempt) ? 1 : 0, d.hostPath, d.pathSuffix);
        if (result != 0)
            return result;
        d.expectedSize = size;
    }
    if (uint32_t error = OpenFolder(d))
        return error;
    if (d.resumeExisting == 0)
        DeleteOldFile(d);
    platform::File file;
    if (uint32_t error = file.OpenForAppend(d.folder, d.partLeaf, d.resumeExisting == 0))
        return error;
    FileFailure failure{file.size() > d.expectedSize ? file.Restart() : 0};
    if (failure.error == 0)
        failure.error = CheckSpace(d, file);
    const HttpResult result =
        failure.error != 0 ? failure.error : Transfer(d, attempt, file, failure);
    if (failure.error != 0) {
        // What was written cannot be trusted; the next attempt starts over.
        file.Close();
        d.folder.RemoveFile(d.partLeaf);
    }
    return result;
}

// Opens what now has the final name, when it is the file this download wrote: anyone who could
// swap the name since would otherwise choose what the caller checks and starts.
HttpResult OpenWritten(const Download& d, platform::OpenedFile& opened) {
    if (uint32_t error = opened.OpenBeneath(d.folder, d.leaf))
        return error;
    if (!(opened.Identity() == d.written)) {
        opened = platform::OpenedFile();
        return platform::kErrorAccessDenied;
    }
    return 0;
}

// The folder part of a name and its last part.
std::pair<std::string, std::string> SplitLeaf(const std::string& name) {
    const size_t separator = name.find_last_of("\\/");
    if (separator == std::string::npos)
        return {"", name};
    return {name.substr(0, separator), name.substr(separator + 1)};
}

HttpResult Run(Download& d, platform::OpenedFile* downloaded) {
    return net::Guarded([&]() -> HttpResult {
        HttpResult result = 1;
        for (int attempt = 0; attempt < kAttempts && result != 0; ++attempt)
            result = Attempt(d, attempt);
        if (result != 0) {
            // Nothing will continue a file that is started afresh each time.
            if (d.resumeExisting == 0 && d.folder.IsOpen())
                d.folder.RemoveFile(d.partLeaf);
            return result;
        }
        platform::OpenedFile opened;
        if (HttpResult error = OpenWritten(d, opened))
            return error;
        if (downloaded != nullptr)
            *downloaded = std::move(opened);
        return 0;
    });
}

}  // namespace

HttpResult DownloadFileBeneath(int resumeExisting, const std::string& hostPath,
                               const std::string& pathSuffix, const platform::Folder& folder,
                               const std::string& relativeName, uint64_t expectedSize,
                               platform::OpenedFile* downloaded) {
    auto [folderPart, leaf] = SplitLeaf(relativeName);
    Download d{resumeExisting, hostPath,           pathSuffix,   &folder, folderPart,
               leaf,           leaf + kPartSuffix, expectedSize, {},      {}};
    return Run(d, downloaded);
}

HttpResult DownloadFile(int resumeExisting, const std::string& hostPath,
                        const std::string& pathSuffix, const std::string& localPath,
                        uint64_t expectedSize) {
    auto [folderPart, leaf] = SplitLeaf(localPath);
    // "/name" lies in the root folder.
    if (folderPart.empty() && localPath.size() > leaf.size())
        folderPart = localPath.substr(0, 1);
    Download d{resumeExisting, hostPath,           pathSuffix,   nullptr, folderPart,
               leaf,           leaf + kPartSuffix, expectedSize, {},      {}};
    return Run(d, nullptr);
}
