#pragma once
// The HTTP operations. Each is one synchronous exchange on the calling thread; only the
// connections a thread keeps (KeptConnections) outlast it. Addresses are "host/path" without a
// scheme; a flag picks HTTPS on 443 or HTTP on 80. Results: 0 success; an HTTP status other than
// 200/206; a WinHTTP or system error number (1 when there is none); 2 for an HTML page from the
// text fetch.
#include <cstdint>
#include <memory>
#include <string>

using HttpResult = uint32_t;

namespace net {

// Sets libcurl and OpenSSL up for the whole process; first thing in the program, before any
// thread (the exchanges call it too). OpenSSL reads no configuration file: the program's TLS
// settings are its own.
void InitHttpTransport();

// While one lives, the exchanges of the thread that made it keep their connections open: the
// exchanges with a host share one connection, and a new connection to a host (the server closed
// the last one, or an exchange ended before its answer did) resumes its TLS session. Without
// one, every exchange opens and closes its own connection. An inner one on the same thread adds
// nothing; the connections close with the outermost.
class KeptConnections {
public:
    KeptConnections();
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;

    struct Pool;

private:
    std::unique_ptr<Pool> pool_;
};

}  // namespace net

// Size of the file at hostPath + pathSuffix, from the Content-Length of a GET whose body is not
// read. HTTPS only when useHttps is 1.
HttpResult QueryRemoteFileSize(uint64_t& size, int useHttps, const std::string& hostPath,
                               const std::string& pathSuffix);

// Downloads hostPath + pathSuffix to localPath in up to four attempts, all over HTTPS unless the
// deployment allows plain HTTP after the first. The file is written beside localPath, under
// localPath + ".part", and renamed to localPath once complete; resumeExisting 1 continues that
// sibling, 0 starts it afresh. A size the target filesystem cannot hold gives ERROR_DISK_FULL.
HttpResult DownloadFile(int resumeExisting, const std::string& hostPath,
                        const std::string& pathSuffix, const std::string& localPath,
                        uint64_t expectedSize);

namespace platform {
class Folder;
class OpenedFile;
}  // namespace platform

// DownloadFile into `relativeName` beneath `folder`, never outside it (see platform::Folder):
// missing folders on the way are made, a link on the way is refused. On success `downloaded`
// (when given) holds the very file written, open for reading, for its checks and its start.
HttpResult DownloadFileBeneath(int resumeExisting, const std::string& hostPath,
                               const std::string& pathSuffix, const platform::Folder& folder,
                               const std::string& relativeName, uint64_t expectedSize,
                               platform::OpenedFile* downloaded);

// Fetches a small text document (at most 26000 bytes).
HttpResult HttpGetText(std::string& out, int useHttps, const std::string& hostPath,
                       const std::string& pathSuffix);

// Posts a body; non-empty extraHeaders replace the form content type.
HttpResult HttpPostForm(int useHttps, std::string& out, const std::string& hostPath,
                        const std::string& body, const std::string& extraHeaders);

// Posts one telemetry record to the collector.
HttpResult PostActionLog(int testMode, const std::string& jsonText, std::string& answer);

// ASCII bytes unchanged; every byte of 0x80 and above as %XX (upper-case hex).
std::string UrlEncodeUtf8(const std::string& text);

// A launch-URL field as one segment of a URL path: every byte that RFC 3986 does not allow in a
// segment percent-encoded ('/', '?', '#', '%', '\\', blanks, controls, non-ASCII bytes...), and
// ';' too; a segment "." or ".." written as "%2E" or "%2E%2E". Letters, digits and "-_.~+=" (with
// "!$&'()*,:@") stay as they are, so ordinary tokens are unchanged.
std::string UrlPathSegment(const std::string& field);

// Creates the folders of a file path (the last component is the file).
bool EnsureDirectoryPath(const std::string& filePath);

// Ends this user's programs that run the very file at the path (a program that merely has the
// same name is left alone).
void TerminateProcessByImageName(const std::string& filePath);
